#pragma once

// The quick picker: a small window at the pointer to find a face by typing
// and choose it with Enter, for the window the user was typing in.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>
#include <vector>

namespace Ui {
class Fpicker;
}
class TLibraryModel;
class TSearchKeys;
class TSkinData;
struct TLibraryFace;

// Where a window of size goes for a pointer at pointer: its top left corner
// at the pointer, moved in as far as it takes to lie wholly in area (the
// pointer's screen's free area); a window larger than area keeps its top
// left corner in it.
QPoint PickerPosition(QPoint pointer, QSize size, QRect area);

// The picker: a search field that has the keyboard (and the input method),
// the recents and favourites until something is typed, the faces found as
// the user types. The arrows move, Enter chooses, Esc closes. It only shows
// the model; the library copies what it chose.
class TFpicker : public QWidget {
    Q_OBJECT

public:
    explicit TFpicker(TLibraryModel &model, QWidget *parent = nullptr);
    ~TFpicker() override;

    // Shows the picker afresh at pointer, with the keyboard.
    void Pick(QPoint pointer);
    // Shows the faces again, as they are in the model now: the model was
    // scanned again, and the faces shown before are gone.
    void Refresh();

    // Event handlers, connected in the constructor.
    void SearchEdited(const QString &text);
    void SearchReturnPressed();
    void FacesChosen(int row);
    void EscapePressed();

signals:
    // Enter or a click on face; the picker has closed.
    void Chosen(const TLibraryFace &face);
    // Closed without a face: Esc, or the user went to another window.
    void Dismissed();

protected:
    bool event(QEvent *event) override;

private:
    void ShowStart();
    void ShowFaces(const std::vector<const TLibraryFace *> &faces);
    void Choose(const TLibraryFace *face);
    // Hides the picker; false when it was not open.
    bool Close();

    std::unique_ptr<Ui::Fpicker> ui;
    TLibraryModel &model_;
    TSearchKeys *searchKeys_;
    TSkinData *SkinData1;
    bool open_ = false;
};
