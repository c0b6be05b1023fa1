#pragma once
// The reasons the layers below the windows give in English (the C library's error texts, the
// file writer's statuses, the MQTT library's), in the user's language where the program knows
// them: each known reason has a text of our own under a key of the section "PUBLIC" of the
// language file, with an English default of our own too (so "No space left on device" reads
// "the disk is full" in English as well). A reason the program does not know stays as given.
//
// A reason may be a chain "what failed: why" (core's "no file can be created in that folder:
// Permission denied"): every link is looked up on its own. Matching ignores case and a
// trailing full stop. GUI thread (reads the loaded language store).
#include <QString>

QString LocalReason(const QString &english);

// The failure text of a write as core gives it, "Unable to write to <path>" (with any other
// text left as it is), in the user's language (key "Message.UnableToWrite", "%s" the path).
QString LocalWriteFailure(const QString &english);
