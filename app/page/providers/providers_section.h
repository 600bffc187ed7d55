#pragma once

// The "Model providers" section of the bots page and its dialogs: one row per
// entry of the providers file (name, kind, address, cached model count) with
// edit and delete, the delete question naming the bots that use the
// provider, and the create/edit dialog with its templates, its key check and
// its identifier rule.
//
// Every write reads the file first and changes only its own entry (the
// providers file is rewritten atomically); nothing is written before "Save"
// or "Delete".  The key is shown masked unless the user asks to see it.

#include "agent/model_provider.h"

#include <QCoroTask>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class OrvaneAlertDialog;

// A template of the new-provider dialog.
struct ProviderPreset {
    QString displayName;
    QString kind;
    QString baseURL;
    QString note;
};

// The fifteen templates, in list order.
const std::vector<ProviderPreset> &providerPresets();

// A new identifier for `name`: lower case, every run of other characters
// than a-z and 0-9 one "-", trimmed of "-" ("provider" when nothing is
// left), then "-2", "-3", ... while the identifier is taken.
QString freeProviderId(const QString &name, const std::vector<agent::ModelProvider> &providers);

// Where the section reads and writes; the defaults are the agents
// directory's providers file, the bots configured on this computer and the
// provider's own model list.
struct ProvidersOptions {
    QString providersPath;
    std::function<QStringList(const QString &providerId)> botsUsingProvider; // folder names
    std::function<QCoro::Task<QStringList>(agent::ModelProvider)> fetchModels;

    QString path() const;
};

// Asks whether to delete the provider; true when it was removed from the
// file.  The bot configurations are left as they are.
QCoro::Task<bool> confirmDeleteProvider(QWidget *context, agent::ModelProvider provider,
                                        ProvidersOptions options = {});

// The create (no provider) or edit dialog; true when it saved.
QCoro::Task<bool> showProviderEditDialog(QWidget *context, std::optional<agent::ModelProvider> provider,
                                         ProvidersOptions options = {});

// The widgets of an open provider dialog, for tests and the screenshot run.
struct ProviderDialogParts {
    QWidget *presetBox = nullptr; // a QComboBox; none when editing
    QWidget *nameField = nullptr, *kindBox = nullptr, *baseUrlField = nullptr, *keyField = nullptr;
    QAction *keyEye = nullptr;
    QPushButton *checkButton = nullptr, *saveButton = nullptr, *cancelButton = nullptr;
    QLabel *checkStatus = nullptr, *saveError = nullptr;
};
ProviderDialogParts providerDialogParts(OrvaneAlertDialog *dialog);

class ProvidersSection : public QWidget {
    Q_OBJECT
public:
    explicit ProvidersSection(QWidget *parent = nullptr, ProvidersOptions options = {});

    // Reads the file again and redraws.
    void reload();
    const std::vector<agent::ModelProvider> &providers() const { return m_providers; }
    QPushButton *addButton() const { return m_add; }
    // The rows' edit and delete buttons, in row order.
    QList<QToolButton *> editButtons() const { return m_edits; }
    QList<QToolButton *> deleteButtons() const { return m_deletes; }
    QLabel *emptyLine() const { return m_empty; }
    // Why the file could not be read; none when it could.
    QLabel *loadErrorLine() const { return m_error; }
    // The text of each row (name, kind, address, count), for tests.
    QStringList rowTexts() const;

signals:
    // The file was changed by this section.
    void changed();

private:
    static QIcon makeAccentPlus();
    void rebuild();
    QCoro::Task<void> edit(std::optional<agent::ModelProvider> provider);
    QCoro::Task<void> remove(agent::ModelProvider provider);

    ProvidersOptions m_options;
    std::vector<agent::ModelProvider> m_providers;
    QVBoxLayout *m_rows = nullptr;
    QPushButton *m_add = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_error = nullptr;
    std::optional<QString> m_loadError;
    QList<QToolButton *> m_edits, m_deletes;
    QList<QWidget *> m_rowWidgets;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~ProvidersSection() override { *m_alive = false; }
};

} // namespace orvane::app
