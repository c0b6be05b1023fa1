# Run as a script (cmake -P) at build time: turns the usage text of kelvara-cli into its manual
# page, so the page lists exactly the commands and options the program has.
#   -DCLI=<kelvara-cli> -DVERSION=<version> -DOUT=<kelvara-cli.1>
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE _usage RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed (${_rc})")
endif()
# roff: a backslash is written \e; a line starting with a dot or an apostrophe gets \& first.
string(REPLACE "\\" "\\e" _usage "${_usage}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" _usage "${_usage}")
file(WRITE ${OUT}.tmp
".TH KELVARA-CLI 1 \"December 2026\" \"kelvara-cli ${VERSION}\" \"User Commands\"
.SH NAME
kelvara-cli \\- command-line tool of the Kelvara sound level meter
.SH SYNOPSIS
.B kelvara-cli
[\\fB\\-\\-simulate\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR]
.br
.B kelvara-cli
\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR
.SH DESCRIPTION
.B kelvara-cli
reads the Kelvara USB sound level meter without a screen: it polls the level,
downloads the stored readings, sets the meter's mode, publishes the readings
over MQTT, and converts and analyses measurement files (.kvd). Messages go to
standard error; readings and results to standard output or the file named.
.PP
The commands, their options and the exit codes, as \\fBkelvara-cli \\-\\-help\\fR
shows them:
.PP
.nf
${_usage}.fi
.SH RECORDER SERVICE
\\fBkelvara\\-cli record\\fR keeps one measurement file per local calendar day in its
folder, \\fIYYYY\\-MM\\-DD_NAME\\fB.kvd\\fR, and beside it a summary
\\fIYYYY\\-MM\\-DD_NAME\\fB.json\\fR: the date, the number of readings, the gaps
(start and end in UTC, ISO 8601 with milliseconds, and the cause: unplugged,
no\\-access, silent, not\\-running, disk\\-full or clock), the clock steps, the spans
of a full disk and the day's figures (the keys of \\fBstats \\-\\-json\\fR; Lden once
the day is over). Every second of a day is covered by a reading or inside a
gap. Readings reach the crash journal at once and the disk within 10 s; a
killed recorder puts them into their day's file at its next start. A clock set
back leaves out the readings that would repeat times already recorded (counted
under clock_steps); a clock set forward is a gap \"clock\".
.PP
The package runs it as a service, one instance per meter, as the system user
kelvara, whose group the udev rule lets open the meter. Set it up in four
commands:
.PP
.nf
sudoedit /etc/kelvara/record.conf           # folder, interval, options
sudo systemctl enable \\-\\-now kelvara\\-record@door\\-1
journalctl \\-u kelvara\\-record@door\\-1 \\-f      # its messages
ls /var/lib/kelvara/recordings              # a file and a summary a day
.fi
.PP
The instance name (door\\-1) names the files and the MQTT topics. With several
meters, give each instance its meter in
.IR /etc/kelvara/record\\-NAME.conf
(\\fBKELVARA_RECORD_OPTIONS=\"\\-\\-device SERIAL\"\\fR; \\fBkelvara\\-cli devices\\fR lists
them).
.SH FILES
.TP
.I /etc/kelvara/record.conf
The recorder service's settings, documented in the file.
.TP
.I /usr/lib/systemd/system/kelvara\\-record@.service
The recorder service, disabled until enabled.
.TP
.I /usr/lib/udev/rules.d/70\\-kelvara\\-meter.rules
Lets the user at the computer's own screen and keyboard, and the group kelvara
of the recorder service, open the meter. Where
kelvara-cli runs over SSH, from cron or as another user's service, use the group rule
.I /usr/share/doc/kelvara/examples/70\\-kelvara\\-meter\\-group.rules
instead; it says how.
.SH SEE ALSO
.BR KelvaraVR2207 (1),
.BR Kelvara (1)
")
file(RENAME ${OUT}.tmp ${OUT})
