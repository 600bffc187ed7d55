/*
 * The provider id, the model text and the agent tool are the state here, and the model area below
 * the provider box is thrown away and rebuilt from them whenever one of them, or the fetch status,
 * calls for another kind of input. User picks and calls from the parent store the new values
 * first, then redraw, then report the choice through the callback. Choosing a provider that has a
 * base URL also starts a coroutine that fetches its models and ends in the same redraw and report.
 * A generation counter ties each answer to the fetch that asked for it, and a shared flag tells a
 * resumed coroutine whether the widget still exists.
 */
#include "app/widgets/provider_model_picker.h"

#include "app/l10n/providers_texts.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// Item data of the "enter manually" entry, told apart from model ids by this value in the handler
// of the list box.
const QString kManual = QStringLiteral("__manual__");

// Appends an entry whose user data is the value to store, so that findData() can map a stored id
// back to its row whatever the label says.
void addEntry(QComboBox *box, const QString &label, const QString &value, std::optional<QColor> colour = std::nullopt,
              bool mono = false)
{
    box->addItem(label, value);
    const int index = box->count() - 1;
    if (colour)
        box->setItemData(index, *colour, Qt::ForegroundRole);
    // pixelSize() is -1 for a font sized in points, hence the fallback of 13.
    if (mono)
        box->setItemData(index, monospaceFont(box->font().pixelSize() > 0 ? box->font().pixelSize() : 13), Qt::FontRole);
}

} // namespace

ProviderModelPicker::ProviderModelPicker(ProviderModelPickerConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_alive(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("providerModelPicker"));
    if (!m_config.fetchModels)
        m_config.fetchModels = [](agent::ModelProvider provider) { return agent::fetchProviderModels(provider); };
    if (!m_config.initialProvider.isEmpty())
        m_chosen = m_config.initialProvider;
    m_model = m_config.initialModel;

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    m_providerBox = new QComboBox(this);
    m_providerBox->setObjectName(QStringLiteral("providerBox"));
    m_providerBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    addEntry(m_providerBox, providersTr(parent).noProvider, QString(), colors.textSecondary);
    for (const agent::ModelProvider &entry : m_config.providers)
        addEntry(m_providerBox, entry.name + QStringLiteral(" (") + entry.id + QStringLiteral(")"), entry.id,
                 std::nullopt, true);
    // Row 0 is the no-provider entry. findData() gives -1 for an id that is not in the list, and
    // the box then shows row 0 as well.
    const int selected = m_chosen ? m_providerBox->findData(*m_chosen) : 0;
    m_providerBox->setCurrentIndex(selected < 0 ? 0 : selected);
    // activated fires only for a pick by the user, so the setCurrentIndex() calls in this class do
    // not come back through this handler.
    connect(m_providerBox, &QComboBox::activated, this,
            [this](int index) { pickProvider(m_providerBox->itemData(index).toString()); });
    m_column->addWidget(m_providerBox);

    // loadModels() draws the model area itself; without a fetch it has to be drawn here.
    if (const agent::ModelProvider *chosen = provider(); chosen && !chosen->baseURL.isEmpty()) {
        if (!chosen->models.isEmpty())
            m_fetched = chosen->models;
        loadModels();
    } else {
        rebuildModelArea();
    }
}

ProviderModelPicker::~ProviderModelPicker()
{
    *m_alive = false;
}

void ProviderModelPicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hiding and showing the widget again must not report the initial choice a second time.
    if (m_firstShown)
        return;
    m_firstShown = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { emitChoice(); });
}

// Null both when nothing is chosen and when the chosen id is not in the list. The pointer goes
// into m_config.providers, so it must not be kept across a change of that vector.
const agent::ModelProvider *ProviderModelPicker::provider() const
{
    if (!m_chosen)
        return nullptr;
    for (const agent::ModelProvider &entry : m_config.providers)
        if (entry.id == *m_chosen)
            return &entry;
    return nullptr;
}

std::optional<QString> ProviderModelPicker::conflict() const
{
    const agent::ModelProvider *chosen = provider();
    if (!chosen)
        return std::nullopt;
    return agent::providerRunnerConflict(chosen->kind, m_config.runner);
}

// A blank model is acceptable only without a provider: no provider with "" is valid, while a
// provider with "  " is not, because the text is trimmed first.
bool ProviderModelPicker::isValid() const
{
    if (conflict())
        return false;
    if (m_chosen && m_model.trimmed().isEmpty())
        return false;
    return true;
}

ProviderModelChoice ProviderModelPicker::choice() const
{
    return ProviderModelChoice{m_chosen, m_model.trimmed(), isValid()};
}

void ProviderModelPicker::emitChoice()
{
    if (m_config.onChanged)
        m_config.onChanged(choice());
}

// With the same runner only the offered models are replaced and redrawn, and no callback is made
// because the choice itself is untouched. A new runner can change the conflict and so the
// validity, which is why it is reported.
void ProviderModelPicker::setRunner(const QString &runner, const QStringList &runnerModels)
{
    const bool changed = runner != m_config.runner;
    m_config.runnerModels = runnerModels;
    if (!changed) {
        rebuildModelArea();
        return;
    }
    m_config.runner = runner;
    // The default is filled in only if the model is still blank and the runner lists it; a model
    // already entered is kept.
    if (!m_chosen && runner == QStringLiteral("opencode") && m_model.trimmed().isEmpty()
        && runnerModels.contains(QString::fromLatin1(kOpenCodeDefaultModel)))
        m_model = QString::fromLatin1(kOpenCodeDefaultModel);
    rebuildModelArea();
    emitChoice();
}

void ProviderModelPicker::pickProvider(const QString &providerId)
{
    if (providerId.isEmpty())
        m_chosen.reset();
    else
        m_chosen = providerId;
    const int index = m_chosen ? m_providerBox->findData(*m_chosen) : 0;
    if (index >= 0 && m_providerBox->currentIndex() != index)
        m_providerBox->setCurrentIndex(index);
    // Everything tied to the earlier provider is dropped before the redraw and the report. The
    // callback therefore first sees the new provider with an empty model, which is not a valid
    // choice yet.
    m_fetched.reset();
    m_fetchError.reset();
    m_manual = false;
    m_model.clear();
    // A fetch still running belongs to the earlier choice.
    ++m_generation;
    // The superseded fetch returns without touching this flag, so it has to be cleared here.
    m_loading = false;
    rebuildModelArea();
    emitChoice();
    if (const agent::ModelProvider *chosen = provider(); chosen && !chosen->baseURL.isEmpty())
        loadModels();
}

void ProviderModelPicker::setModelText(const QString &model)
{
    m_model = model;
    // Equal text is not set again, which leaves the cursor where the user is typing.
    if (m_modelField && m_modelField->text() != model) {
        m_rebuilding = true;
        m_modelField->setText(model);
        m_rebuilding = false;
    }
    emitChoice();
}

void ProviderModelPicker::loadModels()
{
    const agent::ModelProvider *chosen = provider();
    if (!chosen)
        return;
    m_loading = true;
    m_fetchError.reset();
    // For example, the first pick of A raises the counter to 1 and its load to 2; picking B then
    // makes it 3 and 4. When the answer for A arrives with 2, it no longer matches and is dropped.
    const int generation = ++m_generation;
    rebuildModelArea();
    launch(fetch(*chosen, generation));
}

QCoro::Task<void> ProviderModelPicker::fetch(agent::ModelProvider chosen, int generation)
{
    // The flag and the fetch function are copied into the coroutine, because the members are gone
    // if the widget is destroyed during the wait. For the same reason the provider is passed by
    // value.
    std::shared_ptr<bool> alive = m_alive;
    auto fetcher = m_config.fetchModels;
    QStringList result;
    // The error is only kept here, so that success and failure both pass the two checks below
    // before any member is changed.
    std::optional<QString> failure;
    try {
        result = co_await fetcher(chosen);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Removed meanwhile: nothing to show and nobody to tell.
    if (!*alive)
        co_return;
    if (generation != m_generation) {
        // Another fetch started later; its answer is the one that counts.
        emit fetchFinished();
        co_return;
    }
    if (!failure) {
        m_fetched = result;
        // The picker's own copy is updated too, so a later failed fetch of this provider can fall
        // back on this list.
        for (agent::ModelProvider &entry : m_config.providers)
            if (entry.id == chosen.id)
                entry.models = result;
        storeCachedModels(chosen.id, result);
    } else {
        // After a failure the last known list is offered below the error note; without one the
        // user gets a text field.
        m_fetchError = failure;
        const agent::ModelProvider *current = provider();
        if (current && !current->models.isEmpty())
            m_fetched = current->models;
        else
            m_fetched.reset();
    }
    m_loading = false;
    rebuildModelArea();
    emitChoice();
    emit fetchFinished();
}

void ProviderModelPicker::storeCachedModels(const QString &providerId, const QStringList &models)
{
    const QString path = m_config.providersPath.isEmpty() ? agent::providersFilePath() : m_config.providersPath;
    try {
        // Only an entry that is in the file now gets the list; the rest of
        // the file stays as it is on disk.
        bool present = false;
        for (const agent::ModelProvider &entry : agent::loadProvidersSyncFrom(path))
            present = present || entry.id == providerId;
        if (!present)
            return;
        // The id is matched again because the change applies to the list handed to this function,
        // not to the one loaded above.
        agent::updateProvidersIn(path, [&](std::vector<agent::ModelProvider> &providers) {
            for (agent::ModelProvider &entry : providers)
                if (entry.id == providerId)
                    entry.models = models;
        });
    } catch (...) {
        // The list is still offered; the next fetch tries again.
    }
}

void ProviderModelPicker::rebuildModelArea()
{
    m_rebuilding = true;
    // The rebuild can be reached from a signal of a widget inside the old area, so that area is
    // hidden at once but deleted later from the event loop. The pointers to its children are
    // cleared so that the accessors never return widgets of the old area.
    if (m_modelArea) {
        m_modelArea->hide();
        m_modelArea->deleteLater();
    }
    m_modelBox = nullptr;
    m_modelField = nullptr;
    m_note = nullptr;
    m_modelArea = new QWidget(this);
    m_modelArea->setObjectName(QStringLiteral("modelArea"));
    auto *column = new QVBoxLayout(m_modelArea);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_column->addWidget(m_modelArea);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);

    auto textField = [&](const QString &label) {
        auto *field = new DecoratedField(mainColorDecoration(label), m_modelArea);
        field->setObjectName(QStringLiteral("modelField"));
        m_modelField = field->edit();
        m_modelField->setText(m_model);
        connect(m_modelField, &QLineEdit::textEdited, this, [this](const QString &text) {
            if (!m_rebuilding)
                setModelText(text);
        });
        column->addWidget(field);
    };
    auto listBox = [&]() {
        m_modelBox = new QComboBox(m_modelArea);
        m_modelBox->setObjectName(QStringLiteral("modelBox"));
        m_modelBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(m_modelBox);
        return m_modelBox;
    };

    const ProvidersTexts &texts = providersTr(this);
    const agent::ModelProvider *chosen = provider();
    if (chosen) {
        // The order of the cases matters: a conflict hides the model input altogether, even while
        // a fetch is running, and the progress row comes before any list, cached ones included.
        if (const std::optional<QString> reason = conflict()) {
            m_note = new QLabel(texts.conflict(chosen->name, m_config.runner, *reason), m_modelArea);
            m_note->setObjectName(QStringLiteral("conflictLine"));
            m_note->setWordWrap(true);
            setTextColor(m_note, colors.errorText);
            column->addWidget(m_note);
        } else if (m_loading) {
            auto *row = new QHBoxLayout;
            row->addWidget(new OrvaneProgress(16, 2, m_modelArea));
            auto *checking = new QLabel(texts.checking, m_modelArea);
            checking->setObjectName(QStringLiteral("checkingLabel"));
            setTextColor(checking, colors.textSecondary);
            row->addWidget(checking);
            row->addStretch(1);
            column->addLayout(row);
        } else {
            if (m_fetchError) {
                m_note = new QLabel(texts.fetchFailed(*m_fetchError), m_modelArea);
                m_note->setObjectName(QStringLiteral("fetchFailureNote"));
                m_note->setWordWrap(true);
                setTextColor(m_note, colors.warnOrange);
                column->addWidget(m_note);
            }
            const QString label = texts.providerModelId;
            if (m_manual) {
                textField(label);
            } else if (m_fetched && !m_fetched->isEmpty()) {
                QComboBox *box = listBox();
                const QString model = m_model;
                // A model the provider does not list stays selectable instead of being lost. With
                // model "a" and fetched "b" and "c", the rows are "a (?)", "b", "c" and the manual
                // entry, and row 0 is selected.
                if (!model.isEmpty() && !m_fetched->contains(model))
                    addEntry(box, model + QStringLiteral(" (?)"), model);
                for (const QString &id : *m_fetched)
                    addEntry(box, id, id, std::nullopt, true);
                addEntry(box, texts.enterManually, kManual, colors.textTertiary);
                // An empty model selects nothing, since a provider needs an explicit model.
                box->setCurrentIndex(model.isEmpty() ? -1 : box->findData(model));
                connect(box, &QComboBox::activated, this, [this, box](int index) {
                    const QString value = box->itemData(index).toString();
                    if (value == kManual) {
                        m_manual = true;
                        // The redraw replaces the box whose signal is being handled, so it waits
                        // for the event loop. The model is kept and becomes the starting text of
                        // the field; manual entry then lasts until a provider is picked.
                        QTimer::singleShot(0, this, [this] {
                            rebuildModelArea();
                            emitChoice();
                        });
                        return;
                    }
                    m_model = value;
                    // Redrawing removes the "(?)" row once a listed model has been picked.
                    QTimer::singleShot(0, this, [this] { rebuildModelArea(); });
                    emitChoice();
                });
            } else {
                textField(label);
            }
        }
    } else if (m_config.runner == QStringLiteral("opencode") && !m_config.runnerModels.isEmpty()) {
        QComboBox *box = listBox();
        addEntry(box, texts.runnerDefault, QString(), colors.textSecondary);
        const QString model = m_model;
        if (!model.isEmpty() && !m_config.runnerModels.contains(model))
            addEntry(box, model + QStringLiteral(" (?)"), model);
        for (const QString &id : m_config.runnerModels)
            addEntry(box, id, id, std::nullopt, true);
        // Unlike in the provider's list, an empty model has a row of its own here: row 0, the
        // runner's default.
        box->setCurrentIndex(model.isEmpty() ? 0 : box->findData(model));
        connect(box, &QComboBox::activated, this, [this, box](int index) {
            m_model = box->itemData(index).toString();
            emitChoice();
        });
    } else {
        // Without a provider or a runner list the model is free text and may stay empty.
        textField(texts.modelOptional);
    }
    m_rebuilding = false;
}

} // namespace orvane::app
