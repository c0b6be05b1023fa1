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
.SH FILES
.TP
.I /usr/lib/udev/rules.d/70\\-kelvara\\-meter.rules
Lets the user at the computer's own screen and keyboard open the meter. Where
kelvara-cli runs over SSH, from cron or as a service, use the group rule
.I /usr/share/doc/kelvara/examples/70\\-kelvara\\-meter\\-group.rules
instead; it says how.
.SH SEE ALSO
.BR KelvaraVR2207 (1),
.BR Kelvara (1)
")
file(RENAME ${OUT}.tmp ${OUT})
