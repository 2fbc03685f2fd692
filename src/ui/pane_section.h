// A collapsible group inside a pane. With an id its open state is remembered across
// restarts under the "tovel-sections-v1" key, one JSON object of id to boolean shared by
// every section.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <optional>
#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace reelmint {

class LocalStorage;

inline constexpr const char* SECTIONS_STORAGE_KEY = "tovel-sections-v1";

class PaneSection : public QWidget {
    Q_OBJECT
public:
    // `storage` defaults to LocalStorage::shared(); it must outlive the section.
    PaneSection(const QString& title, std::optional<std::string> id = std::nullopt,
                bool defaultOpen = true, QWidget* parent = nullptr,
                LocalStorage* storage = nullptr);

    bool isOpen() const { return open_; }
    void setOpen(bool open);
    void toggle() { setOpen(!open_); }

    QString title() const { return title_; }
    // The header's toggle button.
    QAbstractButton* headerButton() const { return headerButton_; }
    // A widget at the right of the header.
    void addHeaderAction(QWidget* action);
    // The content, shown only while the section is open.
    QWidget* body() const { return body_; }
    QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    void addWidget(QWidget* widget);

Q_SIGNALS:
    void openChanged(bool open);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void remember(bool open);

    QString title_;
    std::optional<std::string> id_;
    LocalStorage* storage_ = nullptr;
    bool open_ = true;
    QAbstractButton* headerButton_ = nullptr;
    QHBoxLayout* actions_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

}  // namespace reelmint
