// The sign-in dialog: log in or sign up with a user name and password, and point the editor
// at another backend server. Shown over everything else while the authentication state says
// so; it keeps its fields (mode, name, password, messages, address) while hidden.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <optional>
#include <string>

#include "lib/subscription.h"
#include "ui/overlay.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace reelmint {

class AuthStore;
class Button;
class ElidedLabel;
struct AuthResult;

inline constexpr int SIGN_IN_BOX_WIDTH = 24 * 16;
inline constexpr double SIGN_IN_SCRIM_OPACITY = 0.6;
// Above the overlays of layer 0.
inline constexpr int SIGN_IN_LAYER = 1;

class SignInDialog : public Overlay {
    Q_OBJECT
public:
    enum class Mode { LogIn, SignUp };

    // Covers `host`; shown while `auth` says the dialog is open. A press on the backdrop,
    // Escape and the close button close it through `auth`.
    SignInDialog(QWidget* host, AuthStore& auth);
    ~SignInDialog() override;

    Mode mode() const { return mode_; }
    bool busy() const { return busy_; }

    // What the submit button and Enter in a field do.
    void submit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runSubmission(QPointer<SignInDialog> dialog, Mode mode,
                                           std::string username, std::string password);
    void finishSubmission(Mode mode, const std::optional<AuthResult>& result);
    void setMode(Mode mode);
    void setBusy(bool busy);
    void setError(const QString& text);
    void setNotice(const QString& text);
    void clearMessages();
    void syncSubmit();
    void syncServerValue();
    void useThisServer();
    void resetServer();
    QWidget* buildServerSection();

    AuthStore& auth_;
    Mode mode_ = Mode::LogIn;
    bool busy_ = false;
    QLabel* modeLine_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* notice_ = nullptr;
    Button* submit_ = nullptr;
    Button* switchMode_ = nullptr;
    QPushButton* serverRow_ = nullptr;
    ElidedLabel* serverValue_ = nullptr;
    QWidget* serverSection_ = nullptr;
    QLineEdit* address_ = nullptr;
    Subscription serverChange_;
};

}  // namespace reelmint
