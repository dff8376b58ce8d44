// The texts the page writes beyond those of kolvatra-list and kolvatra-pack.
#pragma once

constexpr char webnotlatin1[] = "Name not in ISO-8859-1, passed over (%s)\n";
