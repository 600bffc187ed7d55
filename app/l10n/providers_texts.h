#pragma once

// The texts of the model providers section, the provider dialog and the
// provider and model picker, in English and Russian.  They follow the
// language of the application scope, as `tr` does.

#include <QString>
#include <QStringList>

class QWidget;

namespace orvane::app {

struct ProvidersTexts {
    // Provider and model picker.
    QString noProvider, conflictPrefix, conflictMiddle, checking, fetchFailedPrefix, fetchFailedSuffix,
        providerModelId, enterManually, runnerDefault, modelOptional;
    // Providers section.
    QString modelProviders, addProvider, noProvidersYet, modelsCachedTemplate, edit, deleteAction;
    // Deleting a provider.
    QString deleteProviderPrefix, botsReferencingPrefix, botsReferencingSuffix, no;
    // Provider dialog.
    QString newProvider, editProvider, fromTemplate, nameField, protocol, apiKey, apiKeyHelper, check, hideKey,
        showKey, modelsPrefix, keyWorksSuffix, cancel, save, fillNameAndUrl, badUrl;

    // "Provider “name” is incompatible with runner runner: reason".
    QString conflict(const QString &provider, const QString &runner, const QString &reason) const
    {
        return conflictPrefix + provider + conflictMiddle + runner + QStringLiteral(": ") + reason;
    }
    // How many models of a provider are kept from its last check.
    QString modelsCached(qsizetype count) const { return modelsCachedTemplate.arg(count); }
    // The models of a provider could not be listed.
    QString fetchFailed(const QString &error) const { return fetchFailedPrefix + error + fetchFailedSuffix; }
    // The question before deleting a provider that `bots` still name.
    QString deleteQuestion(const QString &provider, const QStringList &bots) const
    {
        QString question = deleteProviderPrefix + provider + QStringLiteral("?");
        if (!bots.isEmpty())
            question += QStringLiteral("\n\n") + botsReferencingPrefix + bots.join(QStringLiteral(", "))
                        + botsReferencingSuffix;
        return question;
    }
    // The check of a key listed `count` models.
    QString keyWorks(qsizetype count) const { return modelsPrefix + QString::number(count) + keyWorksSuffix; }
};

ProvidersTexts providersTextsEn();
ProvidersTexts providersTextsRu();
// The texts of the language of the scope above `widget` (English without
// one).
const ProvidersTexts &providersTr(const QWidget *widget);

} // namespace orvane::app
