#pragma once
// What a window that feeds readings into a data view may do to it (the live window, the import
// of a download, the recovery of a crash journal), and what the view promises in return. The
// feeding window holds the view through this interface for everything it does as a source of
// readings; the view's file commands go through the data-view contract (TfrmBaseDataView), and
// the layout and language of an embedded view stay on the window type.
//
// Threading: GUI thread only, like the view itself. A reader thread hands its readings to the
// GUI thread (queued signals) before they are appended.
//
// The view promises:
// - An append changes the store, its statistics and the chart's data at once: RecordCount()
//   counts it on return. What the user sees follows on the view's next refresh tick (at most
//   one per refresh interval): the grid rows and the current record (the newest), the footer
//   texts and the chart's redraw. Many appends between two ticks cost one redraw.
// - Readings are appended to the last group (group 0 on an empty view; StartGroup opens another),
//   in the order given, and
//   count as unsaved readings until a save of all groups writes them or the view is cleared.
// - Appending while the view saves or exports is allowed (a recording goes on): both write the
//   records present when they began, and what arrives meanwhile stays unsaved. The view's open
//   of a file is not to be fed meanwhile (an embedded view offers no Open). Busy() tells that
//   one of the view's file operations runs.
// - An undo point taken before an operation that may fail half-way (out of memory while a
//   download is parsed) puts the store, the chart lines and the footer back as they were at that
//   point. Hand back only the point of the operation that failed, with no ClearData in between.
//
// None of these throws except the appends and ReserveRecords, which may throw std::bad_alloc
// (run them inside the owner's LongOperation and undo on failure).

#include "core/RecordStore.h"
#include "forms/LongOperation.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <span>

class QDateTime;
class QWidget;

class DataViewFeed
{
public:
    // One reading, stamped with ATime (local time) as the view's date and time texts. AWeight
    // true is A weighting, false C. Returns the reading's RecNo.
    virtual int AppendData(double AMeaValue, bool AWeight, const QDateTime &ATime) = 0;
    // The readings in order, with exactly the result of appending them one by one, but with one
    // update of the chart line and axes for the batch. Texts are UTF-8. Returns the RecNo of the
    // last reading, 0 for an empty batch.
    virtual int AppendData(std::span<const RecordReading> AReadings) = 0;
    // Room for ACount more readings, so that a download of known size appends without moving
    // the readings already stored.
    virtual void ReserveRecords(std::size_t ACount) = 0;

    // A point to undo appends to. What it holds is the view's business: the feeding window keeps
    // it and hands it back unchanged.
    struct AppendUndo
    {
        RecordStore::Mark store;
        int graphs = 0;
        QStringList footer;
    };
    virtual AppendUndo AppendUndoPoint() const = 0;
    virtual void UndoAppends(const AppendUndo &undo) = 0;

    // Names a group whose readings came from elsewhere than a file (a recovered journal) in the
    // legend, and counts it in the file count as an opened file is. Ignored for a group that
    // does not exist.
    virtual void NameGroup(int group, const QString &name) = 0;
    // Readings of another source follow: the next appends go to a group of their own, named
    // name in the legend (the source as the user knows it), never to the group of readings from
    // elsewhere. A view without readings, or whose last group is still empty, uses that group
    // instead of opening another. Returns the group's index. May throw std::bad_alloc.
    virtual int StartGroup(const QString &name) = 0;

    // Readings in the view (all groups).
    virtual int RecordCount() const = 0;
    // A file operation of the view runs (open, save, export, print).
    virtual bool Busy() = 0;
    // A long operation of the feeding window (the parse of a download) that feeds this view:
    // the owner's busy flag and its life guard, this view disabled (its commands out of reach
    // while the pumps let clicks through) and this view's progress bar.
    virtual LongOperation OwnerOperation(QWidget *owner, bool &busy) = 0;
    // Empties the view (refused while it is busy, after its message).
    virtual void ClearData() = 0;

protected:
    ~DataViewFeed() = default;
};
