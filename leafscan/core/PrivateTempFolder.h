// The private folder of throw-away files (previews, copies handed to the page-processing calls).
#pragma once

#include <string>

// The folder (0700, made once per process with mkdtemp under $XDG_CACHE_HOME, else $TMPDIR, else /tmp);
// empty when it cannot be made. Files in it are made exclusively under unique names by their users.
std::string PrivateTempFolder();
