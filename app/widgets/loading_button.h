#pragma once

// A button that shows a spinner while its asynchronous action runs.

#include "app/utils/state_container.h"

#include <QCoroTask>
#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QStackedLayout;

namespace orvane::app {

// The state container of one LoadingButton: busy or not.  Once closed it
// changes nothing, so an action that ends after its button was removed has no
// effect on it.
struct SaveButtonState {
    bool busy = false;
    bool operator==(const SaveButtonState &) const = default;
};

class SaveButtonCubit : public StateContainer<SaveButtonState> {
    Q_OBJECT
public:
    using State = SaveButtonState;
    explicit SaveButtonCubit(QObject *parent = nullptr) : StateContainer(parent) {}
    void savingStarted();
    void savingFinished();
    void close() { markClosed(); }

signals:
    void stateChanged(const orvane::app::SaveButtonState &state);

private:
    void announce() override { emit stateChanged(state()); }
};

class LoadingButton : public QWidget {
    Q_OBJECT
public:
    LoadingButton(std::optional<QString> label, std::function<QCoro::Task<void>()> action, QWidget *parent = nullptr,
                  bool flat = false, std::optional<int> fontSize = std::nullopt, bool enabled = true);
    ~LoadingButton() override;

    QPushButton *button() const { return m_button; }
    bool isBusy() const;
    SaveButtonCubit *cubit() const { return m_cubit; }

private:
    QCoro::Task<void> press();
    void render(const SaveButtonCubit::State &state);

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::function<QCoro::Task<void>()> m_action;
    SaveButtonCubit *m_cubit;
    QPushButton *m_button;
    QWidget *m_spinner;
    QStackedLayout *m_stack;
    std::optional<QString> m_label;
};

} // namespace orvane::app
