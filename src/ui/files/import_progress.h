// One card per import in flight, in the bottom-left corner of the window above the panes,
// never taking the pointer: hashing a large file takes long enough to look like a hang.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace reelmint {

class ImportProgressBar;

class ImportProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int MARGIN_PX = 16;
    static constexpr int WIDTH_PX = 288;
    static constexpr int EASE_MS = 200;

    // A raised child of `window`, kept in its corner as it resizes.
    explicit ImportProgress(QWidget* window);

    struct Card {
        QLabel* name;
        QLabel* status;
        ImportProgressBar* bar;
    };
    const std::vector<Card>& cards() const { return cards_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void place();

    QVBoxLayout* column_ = nullptr;
    std::vector<Card> cards_;
};

// The 4 px bar: an accent fill of the percentage, eased; with none, a pulsing third.
class ImportProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ImportProgressBar(QWidget* parent = nullptr);
    void setPercent(std::optional<int> percent);
    std::optional<int> percent() const { return percent_; }
    bool pulsing() const;
    double shownFraction() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> percent_;
    double shown_ = 0;
    QPointer<QObject> ease_;
    QWidget* block_ = nullptr;
};

}  // namespace reelmint
