// The editor's push button in its four variants. The look lives in the theme's style
// sheet, keyed by the "variant" property this class sets.
#pragma once

#include <QPushButton>

namespace reelmint {

enum class ButtonVariant { Default, Primary, Ghost, Danger };

class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(const QString& text = {}, ButtonVariant variant = ButtonVariant::Default,
                    QWidget* parent = nullptr);

    ButtonVariant variant() const { return variant_; }
    void setVariant(ButtonVariant variant);

protected:
    void changeEvent(QEvent* event) override;

private:
    void syncCursor();

    ButtonVariant variant_ = ButtonVariant::Default;
};

// "default", "primary", "ghost" or "danger": the property value the style sheet matches.
const char* variantName(ButtonVariant variant);

}  // namespace reelmint
