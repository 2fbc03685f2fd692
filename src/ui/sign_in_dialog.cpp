/*
 * Builds the sign-in overlay and runs its two jobs: sending a log-in or sign-up, and choosing the
 * server. The auth store decides whether the dialog shows; closing it goes through the store, and
 * the dialog follows the store's signal. A submission passes from submit to the coroutine
 * runSubmission and back into finishSubmission, with busy_ blocking a second one meanwhile. Mode,
 * busy state and the two text fields together drive the submit button through syncSubmit. The
 * server part works on the application's API base directly and shares only the error and notice
 * lines with the form.
 */
#include "ui/sign_in_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "api/api_base.h"
#include "api/auth_routes.h"
#include "brand/brand.h"
#include "lib/async.h"
#include "lib/text.h"
#include "store/auth_store.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

// Passes the length explicitly because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString dialogTitle() {
    return QStringLiteral("Sign in to ") + qs(BRAND.displayName);
}

QLabel* textLine(const QString& text, const char* name, theme::Colour colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Server sentences are shown as they came, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.css()));
    return label;
}

QLineEdit* field(const QString& placeholder, const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    // No spell checking, prediction or capitalisation of names and secrets.
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    return edit;
}

// Used for the username and the server address; the password is sent exactly as typed, since
// spaces may belong to it.
std::string trimmed(const QLineEdit* edit) {
    return std::string(jsTrim(edit->text().toStdString()));
}

}  // namespace

// The close callback captures the auth parameter, not auth_, because the Overlay base is built
// before that member is set. The store is held by reference and must outlive the dialog.
SignInDialog::SignInDialog(QWidget* host, AuthStore& auth)
    : Overlay(
          host, dialogTitle(), [&auth] { auth.closeSignIn(); },
          OverlayOptions{SIGN_IN_SCRIM_OPACITY, SIGN_IN_BOX_WIDTH, SIGN_IN_LAYER, true}),
      auth_(auth) {
    setObjectName(QStringLiteral("signInDialog"));
    QWidget* content = box();

    addWidget(textLine(QStringLiteral("Editing works without signing in — this unlocks the AI."),
                       "signInIntro", theme::INK_DIM, content));

    modeLine_ = textLine({}, "signInMode", theme::INK, content);
    addWidget(modeLine_);
    username_ = field(QStringLiteral("Username"), "signInUsername", content);
    addWidget(username_);
    password_ = field(QStringLiteral("Password"), "signInPassword", content);
    password_->setEchoMode(QLineEdit::Password);
    // Adds to the hints that field() has already set instead of replacing them.
    password_->setInputMethodHints(password_->inputMethodHints() | Qt::ImhHiddenText |
                                   Qt::ImhSensitiveData);
    addWidget(password_);
    error_ = textLine({}, "signInError", theme::RED, content);
    error_->hide();
    addWidget(error_);
    notice_ = textLine({}, "signInNotice", theme::GREEN, content);
    notice_->hide();
    addWidget(notice_);

    // Both buttons are made without text; the setMode call at the end of the constructor supplies
    // it.
    submit_ = new Button({}, ButtonVariant::Primary, content);
    submit_->setObjectName(QStringLiteral("signInSubmit"));
    submit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addWidget(submit_);
    switchMode_ = new Button({}, ButtonVariant::Ghost, content);
    switchMode_->setObjectName(QStringLiteral("signInSwitchMode"));
    addWidget(switchMode_);

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(theme::EDGE.css()));
    addWidget(divider);
    addWidget(buildServerSection());

    connect(username_, &QLineEdit::textChanged, this, &SignInDialog::syncSubmit);
    connect(password_, &QLineEdit::textChanged, this, &SignInDialog::syncSubmit);
    // Enter in either field takes the same path as the button, so submit has to make its own
    // checks: a disabled button does not stop returnPressed.
    connect(username_, &QLineEdit::returnPressed, this, &SignInDialog::submit);
    connect(password_, &QLineEdit::returnPressed, this, &SignInDialog::submit);
    connect(submit_, &QPushButton::clicked, this, &SignInDialog::submit);
    connect(switchMode_, &QPushButton::clicked, this,
            [this] { setMode(mode_ == Mode::LogIn ? Mode::SignUp : Mode::LogIn); });
    connect(&auth_, &AuthStore::dialogOpenChanged, this, [this](bool open) { setVisible(open); });

    // Has to come after all the form's widgets exist, because it writes to the labels and buttons
    // and reads both fields through syncSubmit.
    setMode(Mode::LogIn);
    // The signal reports later changes only, so a store that is already open when the dialog is
    // built is handled here.
    setVisible(auth_.dialogOpen());
}

SignInDialog::~SignInDialog() = default;

// Makes a clickable row showing the current server, with a section below it that starts folded and
// opens or closes on each click.
QWidget* SignInDialog::buildServerSection() {
    auto* wrapper = new QWidget(box());
    auto* column = new QVBoxLayout(wrapper);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::SPACE_2);

    serverRow_ = new QPushButton(wrapper);
    serverRow_->setObjectName(QStringLiteral("signInServerRow"));
    serverRow_->setAccessibleName(QStringLiteral("Server"));
    serverRow_->setFlat(true);
    serverRow_->setMinimumHeight(28);
    serverRow_->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; }"));
    auto* row = new QHBoxLayout(serverRow_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Server"), serverRow_);
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
    // The labels lie on top of the button, so they let mouse events through; otherwise a click on
    // the text would not reach serverRow_.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    serverValue_ = new ElidedLabel({}, serverRow_);
    serverValue_->setObjectName(QStringLiteral("signInServerValue"));
    serverValue_->setFont(theme::uiFont(theme::TEXT_SMALL));
    serverValue_->setColour(theme::INK_DIM.toQColor());
    serverValue_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(serverValue_, 1, Qt::AlignRight);
    column->addWidget(serverRow_);

    serverSection_ = new QWidget(wrapper);
    serverSection_->setObjectName(QStringLiteral("signInServerSection"));
    auto* section = new QVBoxLayout(serverSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(theme::SPACE_2);
    address_ = new QLineEdit(serverSection_);
    address_->setObjectName(QStringLiteral("signInServerAddress"));
    address_->setAccessibleName(QStringLiteral("Server address"));
    address_->setPlaceholderText(QStringLiteral("https://api.example.com"));
    address_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText |
                                  Qt::ImhNoAutoUppercase);
    address_->setText(qs(apiBase()));
    section->addWidget(address_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(theme::SPACE_2);
    auto* use =
        new Button(QStringLiteral("Use this server"), ButtonVariant::Default, serverSection_);
    use->setObjectName(QStringLiteral("signInUseServer"));
    auto* reset = new Button(QStringLiteral("Reset"), ButtonVariant::Ghost, serverSection_);
    reset->setObjectName(QStringLiteral("signInResetServer"));
    buttons->addWidget(use);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    section->addLayout(buttons);
    section->addWidget(
        textLine(QStringLiteral("Changing this signs you out — your login belongs to one server."),
                 "signInServerNote", theme::INK_DIM, serverSection_));
    serverSection_->hide();
    column->addWidget(serverSection_);

    // isHidden reads the section's own flag. isVisible would also be false whenever a parent is
    // hidden, and so would not say whether the section is folded.
    connect(serverRow_, &QPushButton::clicked, this,
            [this] { serverSection_->setVisible(serverSection_->isHidden()); });
    connect(use, &QPushButton::clicked, this, &SignInDialog::useThisServer);
    connect(reset, &QPushButton::clicked, this, &SignInDialog::resetServer);
    // Keeps the row right when the API base is changed from elsewhere as well. The address field
    // is not updated here, so text being typed is left alone.
    serverChange_ = onApiBaseChange([this](std::string) { syncServerValue(); });
    syncServerValue();
    return wrapper;
}

void SignInDialog::showEvent(QShowEvent* event) {
    Overlay::showEvent(event);
    username_->setFocus(Qt::OtherFocusReason);
}

// Ignores the request while one is running or when either field is empty. Busy is set before the
// coroutine starts, so a second Enter cannot send the form twice.
void SignInDialog::submit() {
    const std::string username = trimmed(username_);
    const std::string password = password_->text().toStdString();
    if (busy_ || username.empty() || password.empty()) return;
    setBusy(true);
    clearMessages();
    // The current mode is passed along because the mode button stays usable during the wait; the
    // answer must be read as the kind of request that was sent.
    fireAndForget(runSubmission(QPointer<SignInDialog>(this), mode_, username, password));
}

// Parameters are taken by value since the coroutine lives on after submit has returned. The
// QPointer becomes null if the dialog is destroyed during the wait, and the answer is then
// dropped.
QCoro::Task<void> SignInDialog::runSubmission(QPointer<SignInDialog> dialog, Mode mode,
                                              std::string username, std::string password) {
    // Stays empty when the request throws, which finishSubmission treats as a failure without a
    // sentence of its own.
    std::optional<AuthResult> result;
    try {
        QCoro::Task<AuthResult> sending = mode == Mode::SignUp
                                              ? signup(std::move(username), std::move(password))
                                              : login(std::move(username), std::move(password));
        result = co_await std::move(sending);
    } catch (...) {
        // Shown as the plain refusal below.
    }
    if (dialog) dialog->finishSubmission(mode, result);
}

// Takes one of three ways: a failure shows the server's sentence, or the mode's fixed message if
// there is none; a sign-up returns to the log-in form with a notice; a log-in unlocks the store. A
// failure keeps the password so the user can try again.
void SignInDialog::finishSubmission(Mode mode, const std::optional<AuthResult>& result) {
    const bool ok = result && result->ok;
    const QString failure = result && result->error
                                ? qs(*result->error)
                                : QString::fromLatin1(mode == Mode::SignUp ? SIGNUP_FAILED_MESSAGE
                                                                           : LOGIN_FAILED_MESSAGE);
    if (!ok) {
        setError(failure);
    } else if (mode == Mode::SignUp) {
        // Must come before setNotice, because setMode clears both message lines and would wipe the
        // notice. The username stays filled in for the later log-in.
        setMode(Mode::LogIn);
        password_->clear();
        setNotice(QStringLiteral(
            "Account created — an admin needs to approve it before you can log in."));
    } else {
        password_->clear();
        auth_.markUnlocked();
    }
    // Runs on every outcome and refreshes the button: after a success the password is empty, so it
    // stays disabled, while after a failure it can be pressed again.
    setBusy(false);
}

// Changes the wording and drops any message, as an error from one mode would mislead in the other.
// What the user typed is kept.
void SignInDialog::setMode(Mode mode) {
    mode_ = mode;
    const bool logIn = mode == Mode::LogIn;
    modeLine_->setText(logIn ? QStringLiteral("Log in to use AI.")
                             : QStringLiteral("Create your Tovel account."));
    switchMode_->setText(logIn ? QStringLiteral("Need an account? Sign up")
                               : QStringLiteral("Have an account? Log in"));
    clearMessages();
    syncSubmit();
}

void SignInDialog::setBusy(bool busy) {
    busy_ = busy;
    syncSubmit();
}

void SignInDialog::syncSubmit() {
    if (busy_)
        submit_->setText(QStringLiteral("…"));
    else
        submit_->setText(mode_ == Mode::LogIn ? QStringLiteral("Log in")
                                              : QStringLiteral("Sign up"));
    // The same three conditions that submit checks; keep the two in step, or the button will look
    // usable when submit does nothing.
    submit_->setEnabled(!busy_ && !trimmed(username_).empty() && !password_->text().isEmpty());
}

// Empty text hides the line, so it leaves no gap in the layout.
void SignInDialog::setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

void SignInDialog::setNotice(const QString& text) {
    notice_->setText(text);
    notice_->setVisible(!text.isEmpty());
}

void SignInDialog::clearMessages() {
    setError({});
    setNotice({});
}

void SignInDialog::syncServerValue() {
    serverValue_->setText(isApiBaseOverridden() ? qs(apiBase()) : QStringLiteral("default"));
}

// Applies the typed address, or shows why it was refused. On an exception the field keeps the
// user's text so it can be corrected.
void SignInDialog::useThisServer() {
    clearMessages();
    const std::string wanted = trimmed(address_);
    try {
        // Compares the normalised form, so another spelling of the default address removes the
        // override instead of storing it. Both normalizeApiBase and setApiBase are inside the try,
        // so a std::exception from either ends up in the error line.
        if (normalizeApiBase(wanted) == defaultApiBase())
            setApiBase(std::nullopt);
        else
            setApiBase(wanted);
    } catch (const std::exception& e) {
        const std::string_view sentence = e.what();
        setError(sentence.empty() ? QStringLiteral("That server address isn't valid.")
                                  : qs(sentence));
        return;
    }
    // Read back from apiBase, so the field and the notice show the address now in use, not the raw
    // input.
    address_->setText(qs(apiBase()));
    setNotice(QStringLiteral("Now using %1 — sign in again.").arg(qs(apiBase())));
}

// Drops the override and refills the field with the resulting address, which also discards
// anything half typed.
void SignInDialog::resetServer() {
    clearMessages();
    setApiBase(std::nullopt);
    address_->setText(qs(apiBase()));
    setNotice(QStringLiteral("Back to the default server (%1).").arg(qs(apiBase())));
}

}  // namespace reelmint
