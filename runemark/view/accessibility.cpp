/*
 * Gives a screen reader a tree of nodes for what a canvas shows. The factory makes a
 * CanvasInterface when Qt asks for one; its child queries first call refresh, which walks the
 * render boxes if the layout or the content has changed and registers a NodeInterface for the
 * semantics nodes it meets. Nodes refer to their parent and children by accessibility id rather
 * than by pointer. The canvas's interface owns those ids and deletes them in its destructor, which
 * forgetAccessibleInterface sets off while the canvas still exists.
 */
#include "runemark/view/accessibility.h"

#include "runemark/view/runemark_canvas.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <optional>
#include <unordered_map>

namespace runemark {

namespace {

// One node given by a box of a canvas.  Its parent is the canvas (id 0) or
// another node; the canvas's interface owns the registration.
class NodeInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    NodeInterface(RunemarkCanvas *canvas, QAccessible::Role role) : canvas_(canvas), role_(role) {}

    // The action interface is offered only while the node has a press callback, so a node without
    // one shows no actions.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface && press_)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }
    // checked_ is tested for holding a value, not for being true: an unchecked box holds false and
    // still offers the toggle action, while a node with no value offers press.
    QString action() const { return checked_ ? toggleAction() : pressAction(); }
    QStringList actionNames() const override { return press_ ? QStringList{action()} : QStringList(); }
    void doAction(const QString &name) override
    {
        if (name == action() && press_) {
            // The press may rebuild the content and with it this node.
            const std::function<void()> press = press_;
            press();
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // The weak pointer lets a client that still holds this interface learn that the node is gone,
    // without the interface keeping the node alive.
    bool isValid() const override { return canvas_ && !node_.expired(); }
    // No QObject stands behind a node, so it is reached through its registered id and not through
    // an object.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return canvas_ ? canvas_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        if (parent_)
            return QAccessible::accessibleInterface(parent_);
        return canvas_ ? QAccessible::queryAccessibleInterface(canvas_.data()) : nullptr;
    }
    QAccessibleInterface *child(int index) const override
    {
        return index >= 0 && size_t(index) < children_.size() ? QAccessible::accessibleInterface(children_[size_t(index)])
                                                               : nullptr;
    }
    int childCount() const override { return int(children_.size()); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (size_t i = 0; i < children_.size(); ++i)
            if (QAccessible::accessibleInterface(children_[i]) == child)
                return int(i);
        return -1;
    }
    // Looks one level down and returns the first child, in list order, whose screen rectangle
    // holds the point. A client goes deeper by asking that child in turn.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (QAccessible::Id id : children_)
            if (QAccessibleInterface *c = QAccessible::accessibleInterface(id); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? label_ : QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!canvas_)
            return {};
        // The corner and the size are rounded separately: a rect_ at (10.4, 20.6) of 30.2 by 12.7
        // starts at canvas point (10, 21) and measures 30 by 13.
        return QRect(canvas_->mapToGlobal(rect_.topLeft().toPoint()), rect_.size().toSize());
    }
    QAccessible::Role role() const override { return role_; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        // Only a check box with a callback counts as changeable. A button part has press_ but no
        // checked_, so it is reported read-only although it can be pressed.
        s.readOnly = !checked_ || !press_;
        s.invisible = !canvas_ || !canvas_->isVisible();
        if (checked_) {
            s.checkable = true;
            s.checked = *checked_;
        }
        return s;
    }

    QPointer<RunemarkCanvas> canvas_;
    QAccessible::Role role_;
    std::function<void()> press_;
    std::optional<bool> checked_;
    std::weak_ptr<SemanticsNode> node_;
    QString label_;
    QRectF rect_;  // in the canvas
    QAccessible::Id parent_ = 0;
    std::vector<QAccessible::Id> children_;
};

// The canvas: its name, and the nodes of its boxes collected again after
// each layout.  Nodes keep their interfaces while their boxes keep them.
class CanvasInterface final : public QAccessibleWidget {
public:
    explicit CanvasInterface(RunemarkCanvas *canvas) : QAccessibleWidget(canvas, QAccessible::Document) {}
    ~CanvasInterface() override
    {
        // Registered interfaces belong to Qt's accessibility cache, so they are dropped by id and
        // not with delete.
        for (const auto &[node, id] : ids_)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override
    {
        // A client may ask after any layout, so top_ is brought up to date before it is read; the
        // other child queries do the same.
        refresh();
        return int(top_.size());
    }
    QAccessibleInterface *child(int index) const override
    {
        refresh();
        return index >= 0 && size_t(index) < top_.size() ? QAccessible::accessibleInterface(top_[size_t(index)]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        refresh();
        for (size_t i = 0; i < top_.size(); ++i)
            if (QAccessible::accessibleInterface(top_[i]) == child)
                return int(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        refresh();
        for (QAccessible::Id id : top_)
            if (QAccessibleInterface *c = QAccessible::accessibleInterface(id); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    // The cast holds because the constructor takes nothing but a RunemarkCanvas.
    RunemarkCanvas *canvas() const { return static_cast<RunemarkCanvas *>(widget()); }

    void refresh() const
    {
        RunemarkCanvas *c = canvas();
        const quint64 generation = c->layoutGeneration();
        // With layout and content unchanged the walk is skipped, so a series of child queries
        // costs one walk. content_ shares ownership of the old widget, which keeps a new one from
        // turning up at the same address and passing for it.
        if (generation == generation_ && c->content() == content_)
            return;
        generation_ = generation;
        content_ = c->content();
        top_.clear();
        // Text arriving: the canvas is one node, named, without children
        // (the nodes are kept for when it stops).
        if (dynamic_cast<const SemanticsContainer *>(content_.get()))
            return;
        std::unordered_map<const SemanticsNode *, QAccessible::Id> kept;
        if (c->box())
            collect(*c->box(), {}, 0, top_, kept);
        // Deletion waits until the walk is over, since only then is it known which old nodes were
        // met again. If the canvas has no box, kept stays empty and the old interfaces all go.
        for (const auto &[node, id] : ids_)
            if (!kept.count(node))
                QAccessible::deleteAccessibleInterface(id);
        ids_ = std::move(kept);
    }

    // Finds or makes the interface of a node and writes its fields anew, so one kept from the last
    // pass carries nothing stale. Reuse keeps the id steady, so a client that holds it still
    // refers to the same node.
    QAccessible::Id nodeId(const std::shared_ptr<SemanticsNode> &node, QAccessible::Role role, QRectF rect,
                           QAccessible::Id parent, std::unordered_map<const SemanticsNode *, QAccessible::Id> &kept) const
    {
        NodeInterface *iface = nullptr;
        QAccessible::Id id = 0;
        if (auto it = ids_.find(node.get()); it != ids_.end() && !kept.count(node.get())) {
            id = it->second;
            iface = static_cast<NodeInterface *>(QAccessible::accessibleInterface(id));
        }
        // Also reached when the cache no longer knows the stored id: the lookup then gave null,
        // and the node is registered again.
        if (!iface) {
            iface = new NodeInterface(canvas(), role);
            id = QAccessible::registerAccessibleInterface(iface);
        }
        kept[node.get()] = id;
        iface->node_ = node;
        iface->role_ = role;
        iface->press_ = node->press;
        iface->checked_ = node->checked;
        iface->label_ = node->label;
        iface->rect_ = rect;
        iface->parent_ = parent;
        // Emptied here because collectParts and collect append to it afterwards.
        iface->children_.clear();
        return id;
    }

    // The parts of a node (of a formula, or the buttons of a box), their
    // rectangles local to the node's box at `at`.
    void collectParts(const std::shared_ptr<SemanticsNode> &node, QPointF at, QAccessible::Id id,
                      std::unordered_map<const SemanticsNode *, QAccessible::Id> &kept) const
    {
        for (const auto &part : node->children) {
            const QAccessible::Role role = part->press ? QAccessible::Button : QAccessible::StaticText;
            // at goes down unchanged, as nested parts are not measured from the part above them:
            // with the box at (10, 50), a part at (5, 2) lands at (15, 52), and its own part at
            // (7, 3) lands at (17, 53).
            const QAccessible::Id child = nodeId(part, role, part->rect.translated(at), id, kept);
            collectParts(part, at, child, kept);
            static_cast<NodeInterface *>(QAccessible::accessibleInterface(id))->children_.push_back(child);
        }
    }

    // Walks the boxes depth first and writes the ids found at this level to out. A box without
    // semantics adds no level: its children go to the same out under the same parent. Offsets are
    // summed on the way down, so at is the box's place in the canvas.
    void collect(RenderBox &box, QPointF at, QAccessible::Id parent, std::vector<QAccessible::Id> &out,
                 std::unordered_map<const SemanticsNode *, QAccessible::Id> &kept) const
    {
        const std::shared_ptr<SemanticsNode> node = box.semantics();
        if (!node) {
            box.visitChildren([&](RenderBox &child, QPointF offset) { collect(child, at + offset, parent, out, kept); });
            return;
        }
        const bool formula = box.semanticsIsFormula();
        const QAccessible::Role role =
            formula ? QAccessible::Equation : node->checked ? QAccessible::CheckBox : QAccessible::StaticText;
        const QAccessible::Id id = nodeId(node, role, node->rect.translated(at), parent, kept);
        out.push_back(id);
        collectParts(node, at, id, kept);
        if (node->checked) {
            // A check box's item follows it, as its neighbour.
            box.visitChildren([&](RenderBox &child, QPointF offset) { collect(child, at + offset, parent, out, kept); });
            return;
        }
        // Child boxes of an ordinary node nest below it. Their ids are gathered apart and put
        // behind those of the node's own parts, which collectParts has already added.
        std::vector<QAccessible::Id> inner;
        box.visitChildren([&](RenderBox &child, QPointF offset) { collect(child, at + offset, id, inner, kept); });
        auto *iface = static_cast<NodeInterface *>(QAccessible::accessibleInterface(id));
        iface->children_.insert(iface->children_.end(), inner.begin(), inner.end());
    }

    // The highest value, so the first refresh finds a difference and walks the boxes, unless the
    // canvas reports that very number.
    mutable quint64 generation_ = ~quint64(0);
    mutable WidgetPtr content_;
    mutable std::vector<QAccessible::Id> top_;
    mutable std::unordered_map<const SemanticsNode *, QAccessible::Id> ids_;
};

// Null for other objects lets Qt go on to its other factories. The mark is what later tells
// forgetAccessibleInterface that an interface was made for this canvas.
QAccessibleInterface *canvasInterface(const QString &, QObject *object)
{
    if (auto *canvas = qobject_cast<RunemarkCanvas *>(object)) {
        noteAccessibleInterface(canvas);
        return new CanvasInterface(canvas);
    }
    return nullptr;
}

constexpr char kMadeProperty[] = "_runemark_accessible";

} // namespace

void noteAccessibleInterface(QObject *object)
{
    if (object)
        object->setProperty(kMadeProperty, true);
}

void forgetAccessibleInterface(QObject *object)
{
    // An unmarked object is left alone, since asking Qt for its interface could create one just to
    // delete it.
    if (!object || !object->property(kMadeProperty).toBool())
        return;
    // Setting an invalid QVariant removes a dynamic property altogether.
    object->setProperty(kMadeProperty, QVariant());
    // The cached interface (a marked object has one, unless the cache let
    // it go already: then this makes one and drops it at once).
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void installCanvasAccessibility()
{
    // A static local runs its initializer on the first call only, even with several threads, so
    // later calls install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(canvasInterface);
        return true;
    }();
    (void)installed;
}

} // namespace runemark
