#pragma once
// At start: offers the readings of every crash journal that a recording left behind (a
// crash, a kill, a power cut; see core/RecordingJournal.h). For each journal the user is
// asked "Recover N readings measured from ... to ...?": Yes opens them in a data view of
// their own (its group named as recovered, with the recording's start), whose journal then
// lasts until they are saved or cleared; No asks whether to keep the journal for the next
// start or to delete it. Only an explicit No to that second question deletes: Esc or the
// box's close button on either question keeps the journal for the next start.
//
// Journals of a program that still runs are left alone. A journal is claimed (locked) before
// it is offered and stays claimed while its readings are recovered into a view, so a second
// instance starting meanwhile neither offers, recovers nor deletes it. A journal without a
// reading is deleted without a question.
//
// GUI thread; questions go through TPublicHelper::MessageBox.

class TfrmMain;

// Returns the number of journals recovered into data views.
int OfferJournalRecovery(TfrmMain *Main);
