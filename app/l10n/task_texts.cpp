/*
 * Fills the English and the Russian table of the texts for tasks and project settings. Each
 * function returns a new TaskTexts by value and keeps no state; there is no selector here that
 * picks a language by widget, so the choice is left to the caller. The two functions must set the
 * same fields, since nothing compares them.
 */
#include "app/l10n/task_texts.h"

namespace orvane::app {

// Every field starts as a null QString, so one left out here would appear as blank text and not as
// an error.
TaskTexts taskTextsEn()
{
    TaskTexts t;
    t.author = QStringLiteral("Author");
    t.executor = QStringLiteral("Executor");
    t.notAssigned = QStringLiteral("Not assigned");
    t.deadline = QStringLiteral("Deadline");
    t.copyTaskLink = QStringLiteral("Copy task link");
    t.copyTaskTitle = QStringLiteral("Copy task title");
    t.archive = QStringLiteral("Archive");
    t.menu = QStringLiteral("Show menu");
    t.taskTitle = QStringLiteral("Task title");
    t.description = QStringLiteral("Description");
    // This and the next text are lower case in both languages, unlike the labels around them, so
    // they read as short inline prompts.
    t.setDeadline = QStringLiteral("set");
    t.setTime = QStringLiteral("time");
    t.attachFiles = QStringLiteral("Attach files");
    t.projectName = QStringLiteral("Project name");
    t.projectKey = QStringLiteral("Project key");
    // Ends with a colon, so it is worded to lead into something placed after it. The text for an
    // existing key is a complete remark instead.
    t.keyHelpNew = QStringLiteral("Needed for pretty task links:");
    t.keyHelpExisting = QStringLiteral("Changing the key breaks old task links; task numbers stay");
    // This text and the next state the key's rules in fixed words, with the limits 2 and 15
    // written out. They are not derived from a check, so a change of the rules needs both lines
    // edited in both tables.
    t.keyAlphabet = QStringLiteral("Only digits and uppercase latin letters");
    t.keyLength = QStringLiteral("2 to 15 characters");
    t.keyTaken = QStringLiteral("A project with this key already exists");
    t.participants = QStringLiteral("Participants");
    t.addMember = QStringLiteral("Add project member");
    t.addMemberHelp = QStringLiteral("Your bot from the list, or a person’s email");
    // The words shown differ from the field names: the lead role reads "admin" and the employee
    // role "member". The leaving text below also says "admin", so renaming the role means changing
    // both.
    t.roleLead = QStringLiteral("admin");
    t.roleEmployee = QStringLiteral("member");
    t.removeFromProject = QStringLiteral("Remove from project");
    t.leaveProject = QStringLiteral("Leave project");
    t.leaveProjectDetails = QStringLiteral("You will only be able to rejoin by invitation from an admin.");
    return t;
}

TaskTexts taskTextsRu()
{
    TaskTexts t;
    t.author = QStringLiteral("Автор");
    t.executor = QStringLiteral("Исполнитель");
    t.notAssigned = QStringLiteral("Не назначен");
    t.deadline = QStringLiteral("Дедлайн");
    t.copyTaskLink = QStringLiteral("Копировать ссылку на задачу");
    t.copyTaskTitle = QStringLiteral("Копировать название задачи");
    t.archive = QStringLiteral("Архивировать");
    t.menu = QStringLiteral("Показать меню");
    // The task title and the project name share one Russian word, while English tells them apart.
    // They remain separate fields, so either can be reworded alone.
    t.taskTitle = QStringLiteral("Название");
    t.description = QStringLiteral("Описание");
    t.setDeadline = QStringLiteral("выставить");
    t.setTime = QStringLiteral("время");
    t.attachFiles = QStringLiteral("Прикрепить файлы");
    t.projectName = QStringLiteral("Название");
    t.projectKey = QStringLiteral("Ключ");
    t.keyHelpNew = QStringLiteral("Нужен для красивых ссылок на задачи:");
    t.keyHelpExisting = QStringLiteral("Смена ключа ломает старые ссылки на задачи, номера сохраняются");
    t.keyAlphabet = QStringLiteral("Только цифры и заглавные латинские буквы");
    t.keyLength = QStringLiteral("От 2 до 15 символов");
    t.keyTaken = QStringLiteral("Проект с таким ключом уже есть");
    t.participants = QStringLiteral("Участники");
    t.addMember = QStringLiteral("Добавить участника");
    t.addMemberHelp = QStringLiteral("Свой бот из списка или email человека");
    // The word for this role comes back in its long form, "администратора", in the text about
    // leaving the project.
    t.roleLead = QStringLiteral("админ");
    t.roleEmployee = QStringLiteral("участник");
    t.removeFromProject = QStringLiteral("Убрать из проекта");
    t.leaveProject = QStringLiteral("Выйти из проекта");
    t.leaveProjectDetails = QStringLiteral("Вернуться в проект можно будет только по приглашению администратора.");
    return t;
}

} // namespace orvane::app
