/*
 * Shows the configured model providers and lets the user add, edit, test and delete them, with the
 * providers file as the one store. The section reads that file into rows; a click on a row or
 * button launches a coroutine that opens a dialog and waits for its answer. The dialog functions
 * change the file themselves, reading it again just before they write, and return whether they
 * did. Only on true does the section read the file again, rebuild its rows and emit changed(). A
 * page or dialog can be gone when a wait ends, so shared flags and guarded pointers are checked
 * before widgets are touched.
 */
#include "app/page/providers/providers_section.h"

#include "app/agent_host/host_io.h"
#include "app/l10n/providers_texts.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/page_icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QAction>
#include <QComboBox>
#include <QCoroSignal>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvane::app {

using agent::ModelProvider;

namespace {

// The hosts of the templates.
const QString kLoopbackHost = QStringLiteral("127.0.0.1");
// Three templates share this host; they differ in their path, and one of them also in its protocol
// kind.
const QString kZaiHost = QStringLiteral("api.z.ai");

// A clickable row that edits its provider.
class ProviderRow : public QWidget {
public:
    ProviderRow(std::function<void()> onTap, QWidget *parent) : QWidget(parent), m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The tap counts on release and only inside the row, so a press can be cancelled by dragging
    // off it. Plain labels pass mouse events on to the row, while a click completed on the edit or
    // delete button is accepted there and does not open the editor a second time.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// The round badge at the start of a row: the first letter on the accent tint.
class RoundBadge : public QWidget {
public:
    RoundBadge(QString letter, QWidget *parent) : QWidget(parent), m_letter(std::move(letter)) { setFixedSize(32, 32); }

protected:
    // The disc is filled without a pen so that it gets no outline; the pen is set afterwards
    // because the letter is drawn with it. An empty letter leaves just the tinted disc.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(accentColor(), 0.12));
        p.drawEllipse(rect());
        p.setPen(accentColor());
        p.setFont(sizedFont(font(), 14, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
};

// A tool button: the theme's push-button look (120 wide at least) is not
// for icons.
QToolButton *iconPush(QWidget *parent, PageIcon kind, const QColor &color, const QString &tooltip)
{
    QToolButton *button = pageIconButton(parent, kind, color, tooltip, 18);
    button->setFixedSize(32, 32);
    return button;
}

QLabel *smallText(QWidget *parent, const QString &text, int size, const QColor &color)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(sizedFont(label->font(), size));
    setTextColor(label, color);
    return label;
}

} // namespace

// The list is built once, on the first call, and lives until the program ends, so references into
// it stay valid. The edit dialog fills its template box in this order and uses the chosen index to
// look up the preset here; a filter or sort on one side alone would apply the wrong template.
const std::vector<ProviderPreset> &providerPresets()
{
    static const std::vector<ProviderPreset> presets = [] {
        const QString oa = QStringLiteral("openai-compatible");
        // Host and path are joined as they are, so each path must start with a slash.
        const auto https = [](const QString &host, const QString &path) {
            return QStringLiteral("https://") + host + path;
        };
        // Local servers are reached over plain http on the loopback host, and only the port
        // differs: 8000 gives a URL that ends in ":8000/v1".
        const auto local = [](int port) { return QStringLiteral("http://%1:%2/v1").arg(kLoopbackHost).arg(port); };
        return std::vector<ProviderPreset>{
            {"OpenRouter", oa, https("openrouter.ai", "/api/v1"), "сотни моделей одним ключом"},
            {"Ollama (локально)", oa, local(11434), "ключ не нужен"},
            {"LM Studio (локально)", oa, local(1234), "ключ не нужен"},
            {"vLLM (свой сервер)", oa, local(8000), "ключ опционален"},
            {"Groq", oa, https("api.groq.com", "/openai/v1"), "быстрый инференс open-моделей"},
            {"DeepSeek", oa, https("api.deepseek.com", "/v1"), "антропик-эндпоинт для claude: /anthropic"},
            {"Z.AI GLM (Codex)", oa, https(kZaiHost, "/api/v1"),
             "раннер codex — Responses API; ключ из Personal Coding Plan"},
            {"Z.AI GLM (Claude)", QStringLiteral("anthropic"), https(kZaiHost, "/api/anthropic"),
             "раннер claude; ключ из Personal Coding Plan"},
            {"Z.AI GLM (OpenCode)", oa, https(kZaiHost, "/api/coding/paas/v4"),
             "раннер opencode — Chat Completions; ключ из Personal Coding Plan"},
            {"Moonshot Kimi", oa, https("api.moonshot.ai", "/v1"), "антропик-эндпоинт для claude: /anthropic"},
            {"xAI (Grok)", oa, https("api.x.ai", "/v1"), ""},
            {"Mistral", oa, https("api.mistral.ai", "/v1"), ""},
            {"Together", oa, https("api.together.xyz", "/v1"), ""},
            {"Fireworks", oa, https("api.fireworks.ai", "/inference/v1"), ""},
            {"Корпоративный шлюз", oa, https("llm-gateway.internal", "/v1"),
             "baseURL и ключ — у администратора шлюза; формат openai-совместимый"},
        };
    }();
    return presets;
}

// Makes an identifier from the display name that no provider in the given list has. Each run of
// characters outside a-z and 0-9 becomes one dash and dashes at the ends are dropped: "Z.AI GLM
// (Codex)" gives "z-ai-glm-codex", and "z-ai-glm-codex-2" if the first is taken. The result is
// free only against the list passed in, so callers should pass a freshly read one.
QString freeProviderId(const QString &name, const std::vector<ModelProvider> &providers)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString base = name.toLower().replace(others, QStringLiteral("-"));
    while (base.startsWith(QLatin1Char('-')))
        base.remove(0, 1);
    while (base.endsWith(QLatin1Char('-')))
        base.chop(1);
    // A name without any Latin letter or digit, such as one all in Cyrillic, has shrunk to a
    // single dash and then to nothing by now.
    if (base.isEmpty())
        base = QStringLiteral("provider");
    // Identifiers are at most 64 long; the suffix must still fit.
    base.truncate(56);
    const auto taken = [&](const QString &id) {
        return std::any_of(providers.begin(), providers.end(), [&](const ModelProvider &p) { return p.id == id; });
    };
    if (!taken(base))
        return base;
    // Numbering starts at 2, the unnumbered entry being the first. The loop ends because the list
    // is finite; 56 characters plus a dash leave seven digits before the limit of 64.
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral("-%1").arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

// An empty providersPath selects the agent's own providers file. Loading, saving and deleting all
// take the path from here, so they work on the same file.
QString ProvidersOptions::path() const
{
    return providersPath.isEmpty() ? agent::providersFilePath() : providersPath;
}

namespace {

// Looks up the bots that use a provider when the options bring no botsUsingProvider of their own.
// The names go into the question asked before a deletion.
QStringList defaultBotsUsing(const QString &id)
{
    QStringList names;
    for (const agent::MacBot &bot : agent_host::HostIo().botsUsingProvider(id))
        names << bot.name;
    return names;
}

} // namespace

// Asks first, then removes the provider from the file; true means the file was written. The
// provider and options are taken by value because they are needed after the wait, when the
// caller's objects may be gone. For the same reason `context` is used only before the wait.
QCoro::Task<bool> confirmDeleteProvider(QWidget *context, ModelProvider provider, ProvidersOptions options)
{
    const QStringList bots =
        options.botsUsingProvider ? options.botsUsingProvider(provider.id) : defaultBotsUsing(provider.id);
    const ProvidersTexts &texts = providersTr(context);
    auto *text = new QLabel(texts.deleteQuestion(provider.name, bots));
    text->setObjectName(QStringLiteral("deleteProviderQuestion"));
    text->setWordWrap(true);
    text->setFont(sizedFont(text->font(), 13));
    setTextColor(text, OrvaneThemeColors::of(context).textBody);
    QPointer<OrvaneAlertDialog> dialog = new OrvaneAlertDialog(context, texts.deleteAction, text, !bots.isEmpty());
    OrvaneAlertDialog *d = dialog;
    // The buttons only close the dialog with a number, and the coroutine below reads it as the
    // answer: 1 deletes, anything else leaves the file alone.
    d->addAction(texts.no, [d] { d->close(0); }, false);
    QPushButton *yes = d->addAction(texts.deleteAction, [d] { d->close(1); }, false);
    yes->setObjectName(QStringLiteral("confirmDeleteProvider"));
    setOwnStyle(yes, QStringLiteral("color: %1;").arg(cssColor(OrvaneThemeColors::of(context).errorText)));
    d->open();
    const int answer = co_await d->answer();
    if (answer != 1)
        co_return false;
    const QString path = options.path();
    // The file is read after the answer, not before the question, so changes made to other
    // providers while the dialog was open are kept. If the entry has already gone, the remaining
    // list is written back as it is and the result is still true.
    std::vector<ModelProvider> providers = co_await agent::loadProvidersFrom(path);
    std::erase_if(providers, [&](const ModelProvider &p) { return p.id == provider.id; });
    co_await agent::saveProvidersTo(path, std::move(providers));
    co_return true;
}

namespace {

// What the edit dialog knows beyond the text in its fields. The optional texts are unset when
// there is nothing to show. `models` holds the list that a save writes: the edited provider's own
// at first, then that of the last successful check.
struct EditState {
    QString kind = QStringLiteral("openai-compatible");
    bool keyShown = false;
    bool checking = false;
    std::optional<QString> checkOk, checkError, saveError;
    QStringList models;
};

} // namespace

// Finds the dialog's controls by the object names that showProviderEditDialog gives them, so a
// name must be changed in both places. The text field names belong to the inner line edits, not to
// the decorated fields around them. A control that is not there comes back null, as the template
// box does when an existing provider is edited; a null dialog gives default parts.
ProviderDialogParts providerDialogParts(OrvaneAlertDialog *dialog)
{
    ProviderDialogParts parts;
    if (!dialog)
        return parts;
    const auto find = [dialog](const char *name) { return dialog->findChild<QWidget *>(QString::fromLatin1(name)); };
    parts.presetBox = find("providerPresetBox");
    parts.nameField = find("providerNameField");
    parts.kindBox = find("providerKindBox");
    parts.baseUrlField = find("providerBaseUrlField");
    parts.keyField = find("providerKeyField");
    // An action is not a widget, so the helper above cannot find it.
    parts.keyEye = dialog->findChild<QAction *>(QStringLiteral("providerKeyEye"));
    parts.checkButton = dialog->findChild<QPushButton *>(QStringLiteral("providerCheckButton"));
    parts.saveButton = dialog->findChild<QPushButton *>(QStringLiteral("providerSaveButton"));
    parts.cancelButton = dialog->findChild<QPushButton *>(QStringLiteral("providerCancelButton"));
    parts.checkStatus = dialog->findChild<QLabel *>(QStringLiteral("providerCheckStatus"));
    parts.saveError = dialog->findChild<QLabel *>(QStringLiteral("providerSaveError"));
    return parts;
}

// Adds a provider when `edited` is empty, otherwise changes that one. The result is true only if
// the dialog was closed with 1, which the save handler does once the file is written. The form is
// built first and the dialog around it last, and the handlers share one state object and one
// render function.
QCoro::Task<bool> showProviderEditDialog(QWidget *context, std::optional<ModelProvider> edited,
                                         ProvidersOptions options)
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(context);
    const ProvidersTexts &texts = providersTr(context);
    // The dialog's handlers never reach back to `context`: the section that
    // opened it may be gone by the time they run (the dialog then closes
    // with its page, but a handler may already be under way).
    const ProvidersTexts *shownTexts = &texts;
    // Shared and not a local, because a running check keeps its own reference and writes its
    // result here even if the dialog has been closed meanwhile.
    auto state = std::make_shared<EditState>();
    if (edited) {
        state->kind = edited->kind;
        state->models = edited->models;
    }
    // Turns false when the dialog is destroyed. A check that ends later reads it before it
    // renders, since the widgets are gone by then.
    auto alive = std::make_shared<bool>(true);

    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("providerForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    QComboBox *presets = nullptr;
    // Templates are offered for a new provider only; for an existing one `presets` stays null and
    // its handler is not connected.
    if (!edited) {
        presets = new QComboBox(form);
        presets->setObjectName(QStringLiteral("providerPresetBox"));
        presets->setPlaceholderText(texts.fromTemplate);
        // A template without a note shows its base URL after the dash instead. The items must keep
        // the order of providerPresets(), as the index is all the handler gets.
        for (const ProviderPreset &preset : providerPresets())
            presets->addItem(preset.displayName + QStringLiteral(" — ")
                             + (preset.note.isEmpty() ? preset.baseURL : preset.note));
        // Nothing is chosen at first, so the placeholder text shows.
        presets->setCurrentIndex(-1);
        QFont small = presets->font();
        small.setPixelSize(12);
        presets->setFont(small);
        column->addWidget(presets);
    }
    auto *nameField = new DecoratedField(mainColorDecoration(texts.nameField), form);
    nameField->edit()->setObjectName(QStringLiteral("providerNameField"));
    column->addWidget(nameField);

    auto *kindLabel = smallText(form, texts.protocol, 12, accentColor());
    column->addWidget(kindLabel);
    auto *kindBox = new QComboBox(form);
    kindBox->setObjectName(QStringLiteral("providerKindBox"));
    kindBox->addItems({QStringLiteral("openai-compatible"), QStringLiteral("anthropic")});
    // Index 1 is "anthropic" and index 0 stands for every other kind. Setting the index does not
    // touch state->kind, so an edited provider of some third kind shows as openai-compatible here
    // but keeps its own kind on saving until the user picks an entry.
    kindBox->setCurrentIndex(state->kind == QStringLiteral("anthropic") ? 1 : 0);
    column->addWidget(kindBox);

    auto *urlField = new DecoratedField(mainColorDecoration(QStringLiteral("Base URL")), form);
    urlField->edit()->setObjectName(QStringLiteral("providerBaseUrlField"));
    urlField->edit()->setFont(monospaceFont(13));
    column->addWidget(urlField);

    auto *keyField =
        new DecoratedField(mainColorDecoration(texts.apiKey, std::nullopt, texts.apiKeyHelper, 2), form);
    QLineEdit *key = keyField->edit();
    key->setObjectName(QStringLiteral("providerKeyField"));
    key->setEchoMode(QLineEdit::Password);
    key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                             | Qt::ImhSensitiveData);
    // The eye at the field's end shows or hides the key.
    QAction *eye = key->addAction(pageIcon(PageIcon::eye, colors.textSecondary, 18), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("providerKeyEye"));
    column->addWidget(keyField);

    auto *checkRow = new QHBoxLayout;
    auto *check = new QPushButton(texts.check, form);
    check->setObjectName(QStringLiteral("providerCheckButton"));
    textButtonStyle(check);
    check->setIcon(pageIcon(PageIcon::network, accentColor(), 16));
    auto *spinner = new OrvaneProgress(14, 2, form);
    spinner->hide();
    auto *status = new QLabel(form);
    status->setObjectName(QStringLiteral("providerCheckStatus"));
    status->setWordWrap(true);
    status->setFont(sizedFont(status->font(), 12));
    checkRow->addWidget(check);
    checkRow->addWidget(spinner);
    checkRow->addWidget(status, 1);
    column->addLayout(checkRow);

    auto *saveError = smallText(form, QString(), 12, colors.errorText);
    saveError->setObjectName(QStringLiteral("providerSaveError"));
    saveError->hide();
    column->addWidget(saveError);

    if (edited) {
        nameField->edit()->setText(edited->name);
        urlField->edit()->setText(edited->baseURL);
        key->setText(edited->apiKey);
    }

    // The one place that turns the state into what the widgets show; handlers change the state and
    // then call it. It captures the widget pointers by value, so it can be copied into handlers
    // and coroutines but must not run once the dialog is destroyed.
    const auto render = [=] {
        eye->setIcon(pageIcon(state->keyShown ? PageIcon::eyeOff : PageIcon::eye, colors.textSecondary, 18));
        eye->setToolTip(state->keyShown ? shownTexts->hideKey : shownTexts->showKey);
        key->setEchoMode(state->keyShown ? QLineEdit::Normal : QLineEdit::Password);
        check->setEnabled(!state->checking);
        spinner->setVisible(state->checking);
        check->setIcon(state->checking ? QIcon() : pageIcon(PageIcon::network, accentColor(), 16));
        // Both results share one label, so the colour is set along with the text. An error takes
        // precedence, though a finished check sets one of the two and resets the other.
        if (state->checkError) {
            status->setText(*state->checkError);
            setTextColor(status, colors.errorText);
        } else if (state->checkOk) {
            status->setText(*state->checkOk);
            setTextColor(status, QColor(0x2E, 0x9E, 0x4F));
        } else {
            status->clear();
        }
        saveError->setVisible(state->saveError.has_value());
        saveError->setText(state->saveError.value_or(QString()));
    };
    render();

    // `activated` comes only from the user's choice, and also when the same entry is chosen again,
    // so a template can be applied anew after the fields were edited. Name, protocol and URL are
    // overwritten; the key and the model list stay.
    if (presets)
        QObject::connect(presets, &QComboBox::activated, form, [=](int index) {
            if (index < 0 || index >= int(providerPresets().size()))
                return;
            const ProviderPreset &preset = providerPresets()[size_t(index)];
            nameField->edit()->setText(preset.displayName);
            // Set by hand, because moving the index of the box from code does not emit `activated`
            // and the handler below would not run.
            state->kind = preset.kind;
            kindBox->setCurrentIndex(preset.kind == QStringLiteral("anthropic") ? 1 : 0);
            urlField->edit()->setText(preset.baseURL);
        });
    QObject::connect(kindBox, &QComboBox::activated, form, [=](int index) {
        state->kind = index == 1 ? QStringLiteral("anthropic") : QStringLiteral("openai-compatible");
    });
    QObject::connect(eye, &QAction::triggered, form, [=] {
        state->keyShown = !state->keyShown;
        render();
    });

    // A fetchModels given in the options takes the place of the agent's own request for the model
    // list.
    auto fetcher = options.fetchModels ? options.fetchModels
                                       : [](ModelProvider p) { return agent::fetchProviderModels(std::move(p)); };
    // Tries the values now in the fields, saved or not, by asking the provider for its models. The
    // list it gets is kept in the state for a later save; nothing is written to the file here.
    QObject::connect(check, &QPushButton::clicked, form, [=] {
        if (state->checking)
            return;
        state->checking = true;
        render();
        ModelProvider probe;
        // A new provider has no identifier before it is saved, so the probe carries "check" in its
        // place; an empty name is filled in the same way.
        probe.id = edited ? edited->id : QStringLiteral("check");
        const QString name = nameField->edit()->text().trimmed();
        probe.name = name.isEmpty() ? QStringLiteral("check") : name;
        probe.kind = state->kind;
        probe.baseURL = urlField->edit()->text().trimmed();
        probe.apiKey = key->text().trimmed();
        // This lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine's frame and last through the wait, whereas captures would live in the
        // temporary lambda, which is destroyed at the end of this statement.
        launch([](ModelProvider probe, std::shared_ptr<EditState> state, std::shared_ptr<bool> alive,
                  std::function<QCoro::Task<QStringList>(ModelProvider)> fetcher, std::function<void()> render,
                  const ProvidersTexts *texts) -> QCoro::Task<void> {
            // A failure becomes the status text and goes no further. The models from an earlier
            // successful check, or from the edited provider, are kept.
            try {
                const QStringList models = co_await fetcher(probe);
                state->models = models;
                state->checkError.reset();
                state->checkOk = texts->keyWorks(models.size());
            } catch (...) {
                state->checkError = errorText(std::current_exception());
                state->checkOk.reset();
            }
            // The flag is cleared after success and failure alike, otherwise the button would stay
            // disabled and the spinner would keep running.
            state->checking = false;
            if (*alive)
                render();
        }(probe, state, alive, fetcher, render, shownTexts));
    });

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(texts.cancel, form);
    cancel->setObjectName(QStringLiteral("providerCancelButton"));
    textButtonStyle(cancel);
    actions->addWidget(cancel);
    QPointer<OrvaneAlertDialog> dialog;
    // The save handler is created before the dialog that it has to close, and a capture by value
    // would keep the pointer as it is now, null. The handler therefore captures this shared slot,
    // which is filled once the dialog exists.
    auto dialogSlot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    const QString path = options.path();
    const QString missing = texts.fillNameAndUrl;
    const QString badUrl = texts.badUrl;
    // Checks the fields, reads the file, puts the entry into the list, writes it and closes the
    // dialog with 1. A field that fails its check sets the error text and leaves the dialog open
    // with the file untouched.
    auto *save = new LoadingButton(texts.save, [=]() -> QCoro::Task<void> {
        const QString name = nameField->edit()->text().trimmed();
        const QString baseURL = urlField->edit()->text().trimmed();
        if (name.isEmpty() || baseURL.isEmpty()) {
            state->saveError = missing;
            render();
            co_return;
        }
        // Strict parsing refuses a malformed URL instead of repairing it. The scheme check catches
        // a forgotten prefix: "localhost:8000/v1" does not have http or https as its scheme and is
        // refused.
        const QUrl url(baseURL, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https"))
            || url.host().isEmpty()) {
            state->saveError = badUrl;
            render();
            co_return;
        }
        ModelProvider entry;
        entry.name = name;
        entry.kind = state->kind;
        entry.baseURL = baseURL;
        entry.apiKey = key->text().trimmed();
        // Saving without a check keeps the models that an edited provider already had; a new
        // provider that was never checked is saved with none.
        entry.models = state->models;
        const std::optional<QString> editedId = edited ? std::optional<QString>(edited->id) : std::nullopt;
        // A guarded pointer: it becomes null if the dialog is destroyed while the file is read or
        // written, and the close below is then skipped.
        QPointer<OrvaneAlertDialog> shown = *dialogSlot;
        // Read at the moment of saving, so providers added since the dialog opened stay in the
        // list and count when a free identifier is sought.
        std::vector<ModelProvider> read = co_await agent::loadProvidersFrom(path);
        // An edited provider keeps its identifier even under a new name, because bots are looked
        // up by it.
        entry.id = editedId ? *editedId : freeProviderId(name, read);
        std::vector<ModelProvider> next;
        // Everything but the entry itself is copied over and the entry is appended, so an edited
        // provider moves to the end of the list. For a new one no identifier matches and all are
        // kept.
        for (const ModelProvider &p : read)
            if (p.id != entry.id)
                next.push_back(p);
        next.push_back(entry);
        co_await agent::saveProvidersTo(path, std::move(next));
        // Reached only after the write has finished; if reading or writing throws, the dialog is
        // not closed from here.
        if (shown)
            shown->close(1);
    }, form);
    save->button()->setObjectName(QStringLiteral("providerSaveButton"));
    accentButtonStyle(save->button());
    actions->addWidget(save);
    column->addLayout(actions);

    dialog = new OrvaneAlertDialog(context, edited ? texts.editProvider : texts.newProvider, form, true);
    *dialogSlot = dialog;
    OrvaneAlertDialog *d = dialog;
    QObject::connect(cancel, &QPushButton::clicked, d, [d] { d->close(0); });
    QObject::connect(d, &QObject::destroyed, [alive] { *alive = false; });
    d->open();
    if (!edited)
        nameField->edit()->setFocus();
    const int result = co_await d->answer();
    co_return result == 1;
}

// Builds the fixed header and an empty column for the rows, then loads. reload() has to come last,
// since it fills m_rows.
ProvidersSection::ProvidersSection(QWidget *parent, ProvidersOptions options)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("providersSection"));
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(providersTr(parent).modelProviders, this);
    title->setObjectName(QStringLiteral("providersTitle"));
    title->setFont(sizedFont(title->font(), 16, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    header->addWidget(title, 1);
    m_add = new QPushButton(providersTr(parent).addProvider, this);
    m_add->setObjectName(QStringLiteral("addProviderButton"));
    textButtonStyle(m_add);
    m_add->setIcon(makeAccentPlus());
    header->addWidget(m_add);
    column->addLayout(header);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    connect(m_add, &QPushButton::clicked, this, [this] { launch(edit(std::nullopt)); });
    reload();
}

// Draws a plus of two 10-pixel strokes that cross at the centre (8, 8) of a 16-pixel square. The
// fill comes first because a new pixmap has undefined content. The accent colour is the one in
// force at the time of the call.
QIcon ProvidersSection::makeAccentPlus()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accentColor(), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 3), QPointF(8, 13));
    p.drawLine(QPointF(3, 8), QPointF(13, 8));
    return QIcon(pixmap);
}

void ProvidersSection::reload()
{
    // A file that cannot be read leaves the section usable: the reason is
    // shown and "Add provider" stays (its save reports the same failure).
    try {
        // m_loadError serves two cases: the whole file could not be read and the list is empty, or
        // some entries were refused and the rest are listed. It is reset first, so that a message
        // from an earlier load does not stay.
        m_providers = agent::loadProvidersSyncFrom(m_options.path());
        m_loadError.reset();
        // Entries refused for their identifier are named, the others listed.
        if (const QStringList refused = agent::refusedProviderMessages(m_options.path()); !refused.isEmpty())
            m_loadError = refused.join(QLatin1Char('\n'));
    } catch (...) {
        // Drops the providers of the previous load, so that the rows do not show entries the file
        // could not confirm.
        m_providers.clear();
        m_loadError = errorText(std::current_exception());
    }
    rebuild();
}

// Gives one string per provider row, its non-empty labels joined by " | ": name, protocol, URL
// and, if there is one, the line on cached models. Names and URLs appear as shown, possibly
// shortened; the badge letter is painted, not a label, and is left out.
QStringList ProvidersSection::rowTexts() const
{
    QStringList out;
    for (QWidget *row : m_rowWidgets) {
        QStringList parts;
        for (QLabel *label : row->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                parts << label->text();
        out << parts.join(QStringLiteral(" | "));
    }
    return out;
}

// Throws away everything in the row column and makes it again from m_providers and m_loadError; no
// row is updated in place.
void ProvidersSection::rebuild()
{
    // takeAt hands over the layout item, but deleting that does not delete its widget. The widget
    // is hidden at once, so that it does not show along with the new rows, and deleted later from
    // the event loop, as one of its own events may still be under way.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These lists hold plain pointers to the widgets just discarded, so they are emptied before
    // new ones are added.
    m_edits.clear();
    m_deletes.clear();
    m_rowWidgets.clear();
    m_empty = nullptr;
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    m_error = nullptr;
    if (m_loadError) {
        m_error = smallText(this, *m_loadError, 12, colors.errorText);
        m_error->setObjectName(QStringLiteral("providersLoadError"));
        m_rows->addWidget(m_error);
    }
    // After a failed read the list is empty too, so the error and this text then show one above
    // the other.
    if (m_providers.empty()) {
        m_empty = smallText(this, providersTr(this).noProvidersYet, 13, colors.textSecondary);
        m_empty->setObjectName(QStringLiteral("providersEmpty"));
        m_rows->addWidget(m_empty);
        return;
    }
    bool first = true;
    for (const ModelProvider &provider : m_providers) {
        // The dividing line goes before each row but the first: three providers get two lines. The
        // lines are not added to m_rowWidgets, so its positions match those of m_providers.
        if (!first) {
            auto *line = new QWidget(this);
            line->setFixedHeight(1);
            setOwnStyle(line, QStringLiteral("background: %1;").arg(cssColor(colors.lineColor)));
            m_rows->addWidget(line);
        }
        first = false;
        // Each handler holds its own copy of the provider, because a reload replaces m_providers
        // while a dialog opened from here may still be using the values.
        auto *row = new ProviderRow([this, provider] { launch(edit(provider)); }, this);
        row->setObjectName(QStringLiteral("providerRow"));
        row->setProperty("providerId", provider.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(10);
        line->addWidget(new RoundBadge(provider.name.left(1).toUpper(), row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *nameLine = new QHBoxLayout;
        auto *name = new QLabel(row);
        name->setObjectName(QStringLiteral("providerName"));
        name->setFont(sizedFont(name->font(), 14, QFont::DemiBold));
        setTextColor(name, colors.textStrong);
        // The text is shortened to 220 pixels by the label's font metrics, so the font has to be
        // set before this.
        name->setText(name->fontMetrics().elidedText(provider.name, Qt::ElideRight, 220));
        nameLine->addWidget(name);
        auto *kind = new QLabel(provider.kind, row);
        kind->setObjectName(QStringLiteral("providerKind"));
        kind->setFont(monospaceFont(10));
        setOwnStyle(kind, QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 1px 6px;")
                                .arg(cssColor(colors.textSecondary), cssColor(colors.inputPlaque)));
        nameLine->addWidget(kind);
        nameLine->addStretch(1);
        texts->addLayout(nameLine);
        auto *url = new QLabel(row);
        url->setObjectName(QStringLiteral("providerUrl"));
        url->setFont(monospaceFont(12));
        setTextColor(url, colors.textSecondary);
        url->setText(url->fontMetrics().elidedText(provider.baseURL, Qt::ElideRight, 300));
        texts->addWidget(url);
        if (!provider.models.isEmpty()) {
            auto *cached =
                smallText(row, providersTr(this).modelsCached(provider.models.size()), 12, colors.textTertiary);
            cached->setObjectName(QStringLiteral("providerModelCount"));
            texts->addWidget(cached);
        }
        line->addLayout(texts, 1);
        QToolButton *editButton = iconPush(row, PageIcon::edit, colors.textSecondary, providersTr(this).edit);
        QToolButton *deleteButton = iconPush(row, PageIcon::trash, colors.errorText, providersTr(this).deleteAction);
        connect(editButton, &QToolButton::clicked, this, [this, provider] { launch(edit(provider)); });
        connect(deleteButton, &QToolButton::clicked, this, [this, provider] { launch(remove(provider)); });
        // The two buttons share a container of fixed size, so spare width goes to the texts, which
        // have the stretch.
        auto *buttons = new QWidget(row);
        buttons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto *buttonsRow = new QHBoxLayout(buttons);
        buttonsRow->setContentsMargins(0, 0, 0, 0);
        buttonsRow->setSpacing(2);
        editButton->setParent(buttons);
        deleteButton->setParent(buttons);
        buttonsRow->addWidget(editButton);
        buttonsRow->addWidget(deleteButton);
        line->addWidget(buttons);
        // The three lists grow together, so the same index in each belongs to the same provider.
        m_edits << editButton;
        m_deletes << deleteButton;
        m_rowWidgets << row;
        m_rows->addWidget(row);
    }
}

// Opens the dialog and refreshes the list if it saved; no provider means a new one. The flag is
// copied into the coroutine first, because the section may be destroyed during the wait and its
// members, m_alive among them, must not be read then.
QCoro::Task<void> ProvidersSection::edit(std::optional<ModelProvider> provider)
{
    std::shared_ptr<bool> alive = m_alive;
    QCoro::Task<bool> dialog = showProviderEditDialog(this, std::move(provider), m_options);
    const bool saved = co_await std::move(dialog);
    if (!*alive || !saved)
        co_return;
    // The list is reloaded before the signal goes out, so receivers already find the new rows.
    reload();
    emit changed();
}

// Works like edit(), with the question before a deletion as its dialog: a refusal leaves the list
// as it is and emits nothing.
QCoro::Task<void> ProvidersSection::remove(ModelProvider provider)
{
    std::shared_ptr<bool> alive = m_alive;
    // A failure goes to the handler of uncaught errors (launch).
    QCoro::Task<bool> asking = confirmDeleteProvider(this, std::move(provider), m_options);
    const bool removed = co_await std::move(asking);
    if (!*alive || !removed)
        co_return;
    reload();
    emit changed();
}

} // namespace orvane::app
