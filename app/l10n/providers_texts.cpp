/*
 * Supplies the English and Russian wording for choosing, editing and deleting model providers.
 * Many entries are fragments rather than sentences: the methods of ProvidersTexts join them with
 * names, counts and errors, so their spaces and punctuation are part of the result. providersTr
 * builds both sets once and picks between them by the scope of a widget.
 */
#include "app/l10n/providers_texts.h"

#include "app/l10n/scope_language.h"

namespace orvane::app {

// Returns a fresh set by value on each call, so a direct caller owns its copy; providersTr is the
// one that caches.
ProvidersTexts providersTextsEn()
{
    ProvidersTexts t;
    // BotsTexts carries its own copies of this text and of t.modelOptional, so a new wording has
    // to be made there as well.
    t.noProvider = QStringLiteral("No provider (default)");
    // The quotation mark opened here is closed at the start of t.conflictMiddle, with the
    // provider's name between them.
    t.conflictPrefix = QStringLiteral("Provider “");
    t.conflictMiddle = QStringLiteral("” is incompatible with runner ");
    t.checking = QStringLiteral("Checking…");
    t.fetchFailedPrefix = QStringLiteral("Could not fetch models: ");
    // Starts with a full stop because it follows the error directly: "timeout" gives "Could not
    // fetch models: timeout. You can still type the model id manually."
    t.fetchFailedSuffix = QStringLiteral(". You can still type the model id manually.");
    t.providerModelId = QStringLiteral("provider model id");
    t.enterManually = QStringLiteral("Enter manually…");
    t.runnerDefault = QStringLiteral("default (runner's own)");
    t.modelOptional = QStringLiteral("Model (optional)");

    t.modelProviders = QStringLiteral("Model providers");
    t.addProvider = QStringLiteral("Add provider");
    t.noProvidersYet = QStringLiteral("No providers yet — bots use the runner's default auth.");
    // modelsCached puts the count in place of %1, so 12 gives "12 models cached".
    t.modelsCachedTemplate = QStringLiteral("%1 models cached");
    t.edit = QStringLiteral("Edit");
    t.deleteAction = QStringLiteral("Delete");

    t.deleteProviderPrefix = QStringLiteral("Delete provider ");
    // Used only when some bots name the provider. For bots A and B, deleteQuestion leaves a blank
    // line after the question, then writes "Bots referencing it: A, B" and closes with the suffix,
    // whose leading full stop ends that list.
    t.botsReferencingPrefix = QStringLiteral("Bots referencing it: ");
    t.botsReferencingSuffix =
        QStringLiteral(". Their runs will fail with “provider not found” until you pick another provider for them.");
    t.no = QStringLiteral("No");

    t.newProvider = QStringLiteral("New provider");
    t.editProvider = QStringLiteral("Edit provider");
    t.fromTemplate = QStringLiteral("From template…");
    t.nameField = QStringLiteral("Name");
    t.protocol = QStringLiteral("Protocol");
    t.apiKey = QStringLiteral("API key");
    t.apiKeyHelper = QStringLiteral("Not needed for local Ollama/LM Studio; stored on this machine only.");
    t.check = QStringLiteral("Check");
    t.hideKey = QStringLiteral("Hide");
    t.showKey = QStringLiteral("Show");
    // keyWorks sets the number between this and t.keyWorksSuffix: 12 gives "Models: 12 — the key
    // works".
    t.modelsPrefix = QStringLiteral("Models: ");
    t.keyWorksSuffix = QStringLiteral(" — the key works");
    t.cancel = QStringLiteral("Cancel");
    t.save = QStringLiteral("Save");
    t.fillNameAndUrl = QStringLiteral("Fill in the name and Base URL");
    t.badUrl = QStringLiteral("Base URL must be an http(s) URL");
    return t;
}

// The fragments have to fit the same joining order as the English ones, since the methods do not
// know the language. Where a marker is used instead, the order is free.
ProvidersTexts providersTextsRu()
{
    ProvidersTexts t;
    t.noProvider = QStringLiteral("Без провайдера (по умолчанию)");
    t.conflictPrefix = QStringLiteral("Провайдер «");
    t.conflictMiddle = QStringLiteral("» несовместим с раннером ");
    t.checking = QStringLiteral("Проверяю…");
    t.fetchFailedPrefix = QStringLiteral("Список моделей не получен: ");
    t.fetchFailedSuffix = QStringLiteral(". Можно ввести id модели вручную.");
    t.providerModelId = QStringLiteral("id модели у провайдера");
    t.enterManually = QStringLiteral("Ввести вручную…");
    t.runnerDefault = QStringLiteral("по умолчанию (клиент раннера)");
    t.modelOptional = QStringLiteral("Модель (необязательно)");

    t.modelProviders = QStringLiteral("Провайдеры моделей");
    t.addProvider = QStringLiteral("Добавить провайдера");
    t.noProvidersYet =
        QStringLiteral("Пока нет ни одного провайдера — боты работают на дефолтной авторизации раннера.");
    // The number comes last here, 12 giving "моделей в кэше: 12", so the noun does not have to
    // change its ending with the count.
    t.modelsCachedTemplate = QStringLiteral("моделей в кэше: %1");
    t.edit = QStringLiteral("Правка");
    t.deleteAction = QStringLiteral("Удалить");

    t.deleteProviderPrefix = QStringLiteral("Удалить провайдера ");
    t.botsReferencingPrefix = QStringLiteral("На него ссылаются боты: ");
    // The leading full stop closes the list of bots, as in English.
    t.botsReferencingSuffix =
        QStringLiteral(". Прогоны будут падать с ошибкой «провайдер не найден», пока им не выберут другого.");
    t.no = QStringLiteral("Нет");

    t.newProvider = QStringLiteral("Новый провайдер");
    t.editProvider = QStringLiteral("Правка провайдера");
    t.fromTemplate = QStringLiteral("Из шаблона…");
    t.nameField = QStringLiteral("Название");
    t.protocol = QStringLiteral("Тип протокола");
    t.apiKey = QStringLiteral("API-ключ");
    t.apiKeyHelper = QStringLiteral("Локальным Ollama/LM Studio не нужен; ключ хранится только на этой машине.");
    t.check = QStringLiteral("Проверить");
    t.hideKey = QStringLiteral("Скрыть");
    t.showKey = QStringLiteral("Показать");
    t.modelsPrefix = QStringLiteral("Моделей: ");
    t.keyWorksSuffix = QStringLiteral(" — ключ работает");
    t.cancel = QStringLiteral("Отмена");
    t.save = QStringLiteral("Сохранить");
    t.fillNameAndUrl = QStringLiteral("Заполните название и Base URL");
    t.badUrl = QStringLiteral("Base URL должен быть http(s)-адресом");
    return t;
}

const ProvidersTexts &providersTr(const QWidget *widget)
{
    // Both sets are built together on the first call and outlive it, which lets the function
    // return a reference although the builders return by value.
    static const ProvidersTexts en = providersTextsEn(), ru = providersTextsRu();
    // The order is English, then Russian; the types are equal, so the compiler would not notice a
    // swap.
    return inScopeLanguage(widget, en, ru);
}

} // namespace orvane::app
