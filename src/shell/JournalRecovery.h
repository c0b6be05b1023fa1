#pragma once
// At start: offers the readings of every crash journal that a recording left behind (a
// crash, a kill, a power cut; see core/RecordingJournal.h). For each journal the user is
// asked "Recover N readings measured from ... to ...?": Yes opens them in a data view of
// their own, whose journal then lasts until they are saved or cleared; No asks whether to keep
// the journal for the next start or to delete it. Journals of a program that still runs are
// left alone; a journal without a reading is deleted without a question.
//
// GUI thread; questions go through TPublicHelper::MessageBox.

class TfrmMain;

// Returns the number of journals recovered into data views.
int OfferJournalRecovery(TfrmMain *Main);
