// Model text as the pane shows it: plain (never markup, nothing clickable), line breaks
// kept, wrapped at word boundaries or inside a word too long for the line. A text that
// grows by a streamed piece is appended to the document rather than laid out again, so a
// long answer costs only its last paragraph per piece.
#pragma once

#include <QColor>
#include <QWidget>
#include <string>
#include <string_view>

class QTextDocument;

namespace reelmint {

class TextBlock : public QWidget {
    Q_OBJECT
public:
    explicit TextBlock(QWidget* parent = nullptr);

    // Appends when `utf8` extends the text shown, else replaces it.
    void setText(std::string_view utf8);
    const std::string& text() const { return shown_; }
    void setColour(const QColor& colour);
    // The preferred width follows the longest line (a bubble), rather than the room given.
    void setHugsText(bool hugs);

    QTextDocument* document() const { return doc_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measureNaturalWidth();

    QTextDocument* doc_ = nullptr;
    std::string shown_;
    QColor colour_;
    bool hugs_ = false;
    int naturalWidth_ = 0;
    int lastHeight_ = -1;
};

}  // namespace reelmint
