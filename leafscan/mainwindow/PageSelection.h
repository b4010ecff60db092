// The page tools' state: 0 while they are disabled (no page shown), 2 once a page is shown.
#pragma once

extern int g_nPageToolsState;
