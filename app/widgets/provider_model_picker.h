#pragma once

// The provider and model chooser of the bot settings dialog and of the
// wizard's agent-tool step: an optional model provider from the providers
// file and the model to use with it, for one agent tool ("claude", "codex" or
// "opencode").  It reports every change through its callback; the only thing
// it ever writes is the fetched model list of a provider, into that
// provider's entry of the providers file.
//
// Model lists are fetched when a provider is chosen.  Fetches are not
// cancelled, but only the one started last changes what is shown: an answer
// that arrives after another provider was chosen (or the same one chosen
// again) is dropped.  The cached list is written only into an entry that is
// in the providers file at that moment; the list the parent passed is never
// written back, so an entry the parent added for display never reaches the
// file.

#include "agent/model_provider.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace orvane::app {

// The provider and model chosen with the picker.
struct ProviderModelChoice {
    std::optional<QString> providerId; // none: the agent tool's own default access
    QString model;                     // trimmed; may be empty
    bool valid = true;                 // whether the parent may save this choice

    bool operator==(const ProviderModelChoice &) const = default;
};

// The model OpenCode starts with when no provider is chosen and it offers it.
inline const char *const kOpenCodeDefaultModel = "zai-coding-plan/glm-5.3";

struct ProviderModelPickerConfig {
    std::vector<agent::ModelProvider> providers; // in display order
    QString runner;                              // "claude", "codex" or "opencode"
    QStringList runnerModels;                    // the agent tool's own models; used for "opencode"
    QString initialProvider;                     // empty: none
    QString initialModel;
    std::function<void(const ProviderModelChoice &)> onChanged;
    // The providers file the cached model lists go to; empty: the agents
    // directory's "providers.json".
    QString providersPath;
    // How a model list is fetched; empty: agent::fetchProviderModels.
    std::function<QCoro::Task<QStringList>(agent::ModelProvider)> fetchModels;
};

class ProviderModelPicker : public QWidget {
    Q_OBJECT
public:
    ProviderModelPicker(ProviderModelPickerConfig config, QWidget *parent = nullptr);
    ~ProviderModelPicker() override;

    // The parent changed the agent tool (and its own model list).  The same
    // runner again changes nothing.
    void setRunner(const QString &runner, const QStringList &runnerModels);

    // The current choice (what the last callback received).
    ProviderModelChoice choice() const;

    // Choosing in the provider list; an empty identifier is the no-provider
    // entry.  The same as the user's pick in the list box.
    void pickProvider(const QString &providerId);
    // Setting the model text, as typing into the model field does.
    void setModelText(const QString &model);

    // What is shown, for tests and the dialogs around it.
    QComboBox *providerBox() const { return m_providerBox; }
    QComboBox *modelBox() const { return m_modelBox; }       // null unless a list is shown
    QLineEdit *modelField() const { return m_modelField; }   // null unless a text field is shown
    QLabel *noteLabel() const { return m_note; }             // conflict line or fetch failure; may be null
    bool isLoading() const { return m_loading; }
    std::optional<QStringList> fetchedModels() const { return m_fetched; }
    // The providers as the picker knows them now (cached lists included).
    const std::vector<agent::ModelProvider> &providers() const { return m_config.providers; }

signals:
    // A model fetch ended (also one that was dropped as superseded).
    void fetchFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    const agent::ModelProvider *provider() const;
    std::optional<QString> conflict() const;
    bool isValid() const;
    void emitChoice();
    void rebuildModelArea();
    void loadModels();
    QCoro::Task<void> fetch(agent::ModelProvider provider, int generation);
    void storeCachedModels(const QString &providerId, const QStringList &models);

    ProviderModelPickerConfig m_config;
    std::optional<QString> m_chosen;
    QString m_model;
    bool m_manual = false;
    std::optional<QStringList> m_fetched;
    std::optional<QString> m_fetchError;
    bool m_loading = false;
    int m_generation = 0;
    bool m_firstShown = false;
    bool m_rebuilding = false;
    std::shared_ptr<bool> m_alive;

    QVBoxLayout *m_column = nullptr;
    QComboBox *m_providerBox = nullptr;
    QWidget *m_modelArea = nullptr;
    QComboBox *m_modelBox = nullptr;
    QLineEdit *m_modelField = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace orvane::app
