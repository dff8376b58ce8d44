// The words of the system errors kolvatra's lines carry ("mkdir: REASON"):
// one table of ours, so that every command and the page, whose C library
// words some of them otherwise, say the same. They are the GNU C library's,
// which the commands print on Linux.
#pragma once

// The text of system error number `error`: the table's for each error that
// making a directory can meet, else the C library's own.
const char* errortext(int error);
