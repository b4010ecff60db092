// The online flows of a build without the online services: every request answers "not available",
// so the version page shows the local version and the firmware page the version read from the
// scanner, as with network use switched off.
#pragma once

#include "online/OnlineFlows.h"

#include <memory>

std::unique_ptr<IOnlineFlows> MakeOfflineFlows(IUpdatePages& pages);
