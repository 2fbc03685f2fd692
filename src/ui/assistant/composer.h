// The composer's message field and its mention picker. Enter sends and Shift+Enter breaks
// the line; the field grows with its text from one row to a ceiling. A paste that carries
// media is handed over before it becomes text. The picker never takes the keyboard, and an
// option is taken on the press, so the field keeps focus.
#pragma once

#include <QListWidget>
#include <QTextEdit>
#include <functional>

class QMimeData;

namespace reelmint {

class ComposerField : public QTextEdit {
    Q_OBJECT
public:
    explicit ComposerField(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // True when the paste was taken over (it carried media).
    std::function<bool(const QMimeData& data)> takePaste;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void grow();
};

class MentionList : public QListWidget {
    Q_OBJECT
public:
    explicit MentionList(QWidget* parent = nullptr);
    // One row: the group in small capitals above the label.
    void addOption(const QString& group, const QString& label);

Q_SIGNALS:
    void chosen(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace reelmint
