// The sign-in dialog against the stand-in backend, with the credential store in memory.
#include "ui/sign_in_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "api/access_secret.h"
#include "api/api_base.h"
#include "store/auth_store.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/memory_credential_store.h"
#include "support/run_until_done.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

// Failures print the text, not its code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace reelmint::test {
namespace {

// Each test gets its own server, credential store and dialog, so no login or server address typed
// in one test is carried to the next through these members. Tests open the dialog through auth and
// read its state back from the widgets.
class SignInDialogTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. It dereferences qApp, so the application
    // object must exist by then.
    static void SetUpTestSuite() { theme::applyTheme(*qApp); }

    void SetUp() override {
        // The one account the server knows at the start: login accepts this pair, and signing up
        // as "ada" is refused as taken.
        server.addAccount("ada", "lovelace");
        window.resize(1000, 700);
        window.show();
        // Both waits matter: a widget has focus only in an active window, and the backdrop click
        // goes through the native window. A failed ASSERT here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Finds a widget below the dialog by type and object name, so the tests depend on the names
    // the dialog gives its parts. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    template <class W>
    W* part(const char* name) const {
        auto* widget = dialog.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* username() const { return part<QLineEdit>("signInUsername"); }
    QLineEdit* password() const { return part<QLineEdit>("signInPassword"); }
    QPushButton* submitButton() const { return part<QPushButton>("signInSubmit"); }
    QPushButton* switchButton() const { return part<QPushButton>("signInSwitchMode"); }
    QLabel* modeLine() const { return part<QLabel>("signInMode"); }
    QLineEdit* address() const { return part<QLineEdit>("signInServerAddress"); }
    // The text of a message line, empty while it is hidden.
    QString shown(const char* name) const {
        auto* label = part<QLabel>(name);
        // isVisible() is also false when a parent is hidden, so a message in a closed dialog reads
        // as empty.
        return label->isVisible() ? label->text() : QString();
    }
    QString serverValue() const { return part<ElidedLabel>("signInServerValue")->text(); }
    // Flips the section, so a second call would close it again.
    void toggleServerSection() {
        QTest::mouseClick(part<QPushButton>("signInServerRow"), Qt::LeftButton);
        QCoreApplication::processEvents();  // the box takes its new height
    }

    // Replaces both texts at once without key presses, which lets a case put in blanks or a tab
    // unchanged.
    void typeCredentials(const QString& name, const QString& secret) {
        username()->setText(name);
        password()->setText(secret);
    }
    // Runs the event loop until the reply has been handled. If that times out, ASSERT returns from
    // this helper only and the test carries on with its next line.
    void waitWhileBusy() {
        ASSERT_TRUE(spinUntil([&] { return !dialog.busy(); }));
    }
    // Sent to the native window and not to a widget, so Qt itself picks what lies under the point.
    // (10, 10) is in the corner of a 1000 by 700 window, away from the box.
    void clickBackdrop() {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    }

    // The order of the members is part of the setup. The server comes before env, which needs its
    // address, and the dialog comes last because it takes window and auth. Destruction runs
    // backwards, so the dialog is gone before its parent window, which then has no child left to
    // delete.
    BackendServer server{{.gated = true}};
    BackendClientEnv env{server.base()};
    ScopedCredentialStore credentials;
    RequestWatch watch;
    AccessSecretKeeper keeper;
    AuthStore auth;
    QWidget window;
    SignInDialog dialog{&window, auth};
};

TEST_F(SignInDialogTest, OpensOverEverythingWithItsTexts) {
    EXPECT_FALSE(dialog.isVisible());
    auth.openSignIn();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_TRUE(username()->hasFocus());

    EXPECT_EQ(dialog.title(), QStringLiteral("Sign in to Reelmint"));
    auto* close = part<QToolButton>("overlayClose");
    EXPECT_EQ(close->text(), QStringLiteral("✕"));
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    EXPECT_EQ(part<QLabel>("signInIntro")->text(),
              QStringLiteral("Editing works without signing in — this unlocks the AI."));
    EXPECT_EQ(modeLine()->text(), QStringLiteral("Log in to use AI."));
    EXPECT_EQ(username()->placeholderText(), QStringLiteral("Username"));
    EXPECT_EQ(password()->placeholderText(), QStringLiteral("Password"));
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(password()->inputMethodHints() & Qt::ImhSensitiveData);
    EXPECT_EQ(submitButton()->text(), QStringLiteral("Log in"));
    EXPECT_EQ(switchButton()->text(), QStringLiteral("Need an account? Sign up"));
    // Plain text keeps markup in a server's message from being rendered; a detail of "<b>No</b>"
    // has to appear with its tags.
    EXPECT_EQ(part<QLabel>("signInError")->textFormat(), Qt::PlainText);
    EXPECT_EQ(part<QLabel>("signInNotice")->textFormat(), Qt::PlainText);

    // The server section opens from its row.
    EXPECT_EQ(serverValue(), QString::fromStdString(server.base()));  // overridden here
    EXPECT_FALSE(address()->isVisible());
    toggleServerSection();
    ASSERT_TRUE(address()->isVisible());
    EXPECT_EQ(address()->accessibleName(), QStringLiteral("Server address"));
    EXPECT_TRUE(address()->placeholderText().startsWith(QStringLiteral("https://")));
    EXPECT_EQ(address()->text(), QString::fromStdString(apiBase()));
    EXPECT_EQ(part<QPushButton>("signInUseServer")->text(), QStringLiteral("Use this server"));
    EXPECT_EQ(part<QPushButton>("signInResetServer")->text(), QStringLiteral("Reset"));
    EXPECT_EQ(part<QLabel>("signInServerNote")->text(),
              QStringLiteral("Changing this signs you out — your login belongs to one server."));

    // At most 24 rem wide, over a 60 % black backdrop, above an overlay opened after it.
    QCoreApplication::processEvents();
    // 24 rem at 16 px each make 384 px, and the 1000 px window leaves room for the full width.
    EXPECT_EQ(dialog.box()->width(), 384);
    // Empty render flags leave out the child widgets and the window background, so just what the
    // dialog paints itself lands on the transparent image. 60 % of 255 is 153, with 2 allowed for
    // rounding.
    QImage scrim(4, 4, QImage::Format_ARGB32_Premultiplied);
    scrim.fill(Qt::transparent);
    dialog.render(&scrim, {}, QRegion(0, 0, 4, 4), QWidget::RenderFlags());
    EXPECT_NEAR(qAlpha(scrim.pixel(1, 1)), 153, 2);
    Overlay later(&window, QStringLiteral("Export"), [] {});
    // childAt() returns the deepest visible child at the point, so a label or field inside the
    // dialog counts as well as the dialog itself.
    QWidget* top = window.childAt(window.rect().center());
    EXPECT_TRUE(top == &dialog || dialog.isAncestorOf(top));
}

TEST_F(SignInDialogTest, TheBackdropTheCloseButtonAndEscapeCloseItButNotAPressInside) {
    // The inside press runs first and leaves the dialog open, so the next round also calls
    // openSignIn() on a dialog that is already showing. That press goes straight to the box near
    // its corner: if the box left it unaccepted, Qt would pass it on to the parent widget.
    const struct {
        const char* name;
        std::function<void()> act;
        bool closes;
    } cases[] = {
        {"press inside",
         [this] { QTest::mouseClick(dialog.box(), Qt::LeftButton, {}, QPoint(4, 4)); }, false},
        {"backdrop", [this] { clickBackdrop(); }, true},
        {"close button",
         [this] { QTest::mouseClick(part<QToolButton>("overlayClose"), Qt::LeftButton); }, true},
        {"escape", [this] { QTest::keyClick(username(), Qt::Key_Escape); }, true},
    };
    for (const auto& c : cases) {
        auth.openSignIn();
        ASSERT_TRUE(dialog.isVisible()) << c.name;
        c.act();
        // The store's flag and the widget are checked separately, since closing has to reach both.
        EXPECT_EQ(auth.dialogOpen(), !c.closes) << c.name;
        EXPECT_EQ(dialog.isVisible(), !c.closes) << c.name;
    }
}

TEST_F(SignInDialogTest, SubmittingNeedsANameAndAPasswordAndShowsTheDotsWhileBusy) {
    auth.openSignIn();
    // The name is judged without its surrounding blanks and the password as typed: " \t " counts
    // as no name, while a single space is enough for a password.
    const struct {
        const char* name;
        const char* password;
        bool enabled;
    } cases[] = {
        {"", "", false},           {"ada", "", false},   {" \t ", "lovelace", false},
        {"ada", "lovelace", true}, {" ada ", " ", true},
    };
    for (const auto& c : cases) {
        typeCredentials(QString::fromUtf8(c.name), QString::fromUtf8(c.password));
        EXPECT_EQ(submitButton()->isEnabled(), c.enabled) << c.name << "/" << c.password;
        // The accepted rows stop here, because Return would send a real login and spoil the check
        // below that nothing was sent.
        if (c.enabled) continue;
        QTest::keyClick(username(), Qt::Key_Return);  // refused while disabled
        EXPECT_FALSE(dialog.busy()) << c.name;
    }
    EXPECT_TRUE(watch.sent().empty());

    typeCredentials(QStringLiteral(" ada "), QStringLiteral("lovelace"));
    // Queued before the click so that it meets this login. The held reply keeps the dialog busy
    // for as long as the checks need.
    server.failNext("/auth/login", Fault::hold());
    QTest::mouseClick(submitButton(), Qt::LeftButton);
    ASSERT_TRUE(dialog.busy());
    EXPECT_EQ(submitButton()->text(), QStringLiteral("…"));
    EXPECT_FALSE(submitButton()->isEnabled());
    QTest::keyClick(password(), Qt::Key_Return);  // refused while busy
    // The request reaches the server only while events run, so the test waits until one is held
    // before letting it go.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    server.release();
    waitWhileBusy();

    // A count of one shows that the Return pressed while busy sent no second login.
    EXPECT_EQ(server.count("/auth/login"), 1u);
    EXPECT_EQ(server.requestsTo("/auth/login").at(0).json()["username"], "ada");  // trimmed
    EXPECT_EQ(auth.status(), AuthStatus::Unlocked);
    EXPECT_FALSE(auth.dialogOpen());
    EXPECT_FALSE(dialog.isVisible());
    // Success clears the password but leaves the name as typed: the field still holds " ada "
    // although "ada" was sent.
    EXPECT_EQ(password()->text(), QString());
    EXPECT_EQ(username()->text(), QStringLiteral(" ada "));
    EXPECT_EQ(submitButton()->text(), QStringLiteral("Log in"));
    EXPECT_TRUE(getAccessSecret());
}

TEST_F(SignInDialogTest, EnterSubmitsAndARefusalShowsItsSentence) {
    auth.openSignIn();
    // Without a fault the server judges the password itself. The other rows replace its reply: an
    // HTML body gives the general sentence, a dropped connection the unreachable one, and a JSON
    // detail is shown word for word.
    const struct {
        const char* name;
        std::optional<Fault> fault;
        const char* password;
        const char* error;
    } cases[] = {
        {"wrong password", {}, "babbage", "Wrong username or password."},
        {"no detail", Fault::status(500, "<b>boom</b>", "text/html"), "lovelace", "Login failed."},
        {"no answer", Fault::closeUnanswered(), "lovelace", "Can't reach the Reelmint server."},
        {"markup in the detail", Fault::respond(Answer::json(Json{{"detail", "<b>No</b>"}}, 403)),
         "lovelace", "<b>No</b>"},
    };
    // Alternates the field that gets Return, so both are covered: the first and third cases press
    // it in the name, the second and fourth in the password.
    bool fromPassword = false;
    for (const auto& c : cases) {
        if (c.fault) server.failNext("/auth/login", *c.fault);
        typeCredentials(QStringLiteral("ada"), QString::fromUtf8(c.password));
        QTest::keyClick(fromPassword ? password() : username(), Qt::Key_Return);
        fromPassword = !fromPassword;
        ASSERT_TRUE(dialog.busy()) << c.name;
        waitWhileBusy();
        EXPECT_EQ(shown("signInError"), QString::fromUtf8(c.error)) << c.name;
        EXPECT_EQ(shown("signInNotice"), QString()) << c.name;
        EXPECT_EQ(password()->text(), QString::fromUtf8(c.password)) << c.name;  // kept
        EXPECT_TRUE(auth.dialogOpen()) << c.name;
    }
    // Four refusals leave the status at Checking; none of them unlocks.
    EXPECT_EQ(auth.status(), AuthStatus::Checking);
}

TEST_F(SignInDialogTest, SigningUpShowsTheApprovalNoticeAndReturnsToLogIn) {
    auth.openSignIn();
    // A failed login comes first so that switching the mode has an error to clear.
    typeCredentials(QStringLiteral("ada"), QStringLiteral("wrong"));
    QTest::keyClick(password(), Qt::Key_Return);
    waitWhileBusy();
    ASSERT_FALSE(shown("signInError").isEmpty());

    QTest::mouseClick(switchButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.mode(), SignInDialog::Mode::SignUp);
    EXPECT_EQ(modeLine()->text(), QStringLiteral("Create your Tovel account."));
    EXPECT_EQ(submitButton()->text(), QStringLiteral("Sign up"));
    EXPECT_EQ(switchButton()->text(), QStringLiteral("Have an account? Log in"));
    EXPECT_EQ(shown("signInError"), QString());  // switching clears the messages

    // A refusal keeps the sign-up mode.
    QTest::keyClick(password(), Qt::Key_Return);
    waitWhileBusy();
    EXPECT_EQ(shown("signInError"), QStringLiteral("That username is taken."));
    EXPECT_EQ(dialog.mode(), SignInDialog::Mode::SignUp);

    typeCredentials(QStringLiteral(" grace "), QStringLiteral("hopper"));
    QTest::mouseClick(submitButton(), Qt::LeftButton);
    waitWhileBusy();
    // The switch button clears the messages, but the return to log-in after a sign-up must leave
    // the notice standing.
    EXPECT_EQ(
        shown("signInNotice"),
        QStringLiteral("Account created — an admin needs to approve it before you can log in."));
    EXPECT_EQ(shown("signInError"), QString());
    EXPECT_EQ(dialog.mode(), SignInDialog::Mode::LogIn);
    EXPECT_EQ(modeLine()->text(), QStringLiteral("Log in to use AI."));
    EXPECT_EQ(username()->text(), QStringLiteral(" grace "));
    EXPECT_EQ(password()->text(), QString());
    // back() picks the second sign-up request; the first was the refused one for "ada".
    EXPECT_EQ(server.requestsTo("/auth/signup").back().json()["username"], "grace");
    EXPECT_TRUE(auth.dialogOpen());
    // Signing up stores no secret: the account still waits for approval.
    EXPECT_EQ(getAccessSecret(), std::nullopt);
}

TEST_F(SignInDialogTest, KeepsItsFieldsWhileHidden) {
    auth.openSignIn();
    // The steps up to the close move each part away from its first state: the mode, both fields,
    // the error, the open server section and a half-typed address. A dialog that reset itself on
    // reopening would fail at least one check below.
    QTest::mouseClick(switchButton(), Qt::LeftButton);
    typeCredentials(QStringLiteral("ada"), QStringLiteral("lovelace"));
    QTest::keyClick(password(), Qt::Key_Return);
    waitWhileBusy();
    toggleServerSection();
    address()->setText(QStringLiteral("https://half-typed"));

    clickBackdrop();
    ASSERT_FALSE(dialog.isVisible());
    auth.openSignIn();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.mode(), SignInDialog::Mode::SignUp);
    EXPECT_EQ(username()->text(), QStringLiteral("ada"));
    EXPECT_EQ(password()->text(), QStringLiteral("lovelace"));
    EXPECT_EQ(shown("signInError"), QStringLiteral("That username is taken."));
    EXPECT_TRUE(address()->isVisible());
    EXPECT_EQ(address()->text(), QStringLiteral("https://half-typed"));
}

TEST_F(SignInDialogTest, UseThisServerAndResetSayWhereTheEditorNowPoints) {
    auth.openSignIn();
    toggleServerSection();
    const QString fallback = QString::fromStdString(defaultApiBase());
    // The rows build on each other and must keep their order. The first sets an address, with
    // blanks and the final slash removed, and the two refused inputs after it must leave that
    // address in force. Typing the built-in address brings the row back to "default", just as
    // Reset does.
    const struct {
        const char* name;
        QString typed;
        const char* button;
        QString notice;
        QString error;
        QString value;  // the row's value after it
    } cases[] = {
        {"another server",
         QStringLiteral(" https://api.example.invalid/ "),
         "signInUseServer",
         QStringLiteral("Now using https://api.example.invalid — sign in again."),
         {},
         QStringLiteral("https://api.example.invalid")},
        {"no address",
         QStringLiteral("  "),
         "signInUseServer",
         {},
         QStringLiteral("Enter a server address."),
         QStringLiteral("https://api.example.invalid")},
        {"no scheme",
         QStringLiteral("example.com"),
         "signInUseServer",
         {},
         QStringLiteral("That isn't a valid address — include http:// or https://"),
         QStringLiteral("https://api.example.invalid")},
        {"the build default",
         fallback + QStringLiteral("/"),
         "signInUseServer",
         QStringLiteral("Now using %1 — sign in again.").arg(fallback),
         {},
         QStringLiteral("default")},
        {"reset",
         QStringLiteral("https://other.invalid"),
         "signInResetServer",
         QStringLiteral("Back to the default server (%1).").arg(fallback),
         {},
         QStringLiteral("default")},
    };
    setApiBase(server.base());
    for (const auto& c : cases) {
        address()->setText(c.typed);
        QTest::mouseClick(part<QPushButton>(c.button), Qt::LeftButton);
        EXPECT_EQ(shown("signInNotice"), c.notice) << c.name;
        EXPECT_EQ(shown("signInError"), c.error) << c.name;
        EXPECT_EQ(serverValue(), c.value) << c.name;
        if (c.error.isEmpty()) {
            EXPECT_EQ(address()->text(), QString::fromStdString(apiBase())) << c.name;
        }
    }
    EXPECT_FALSE(isApiBaseOverridden());
    // Changing the server sends no request by itself, so the made-up hosts are not contacted.
    EXPECT_TRUE(watch.sent().empty());
}

}  // namespace
}  // namespace reelmint::test
