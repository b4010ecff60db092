/*
 * Gives the page-file library two callbacks; the density one reads the model and width globals at
 * each call, so a later change of device or width takes effect.
 */
#include "core/PageFileHooks.h"

#include "core/DailyLog.h"
#include "core/ModelTables.h"
#include "core/SharedValues.h"
#include "pagefile/PageFileServices.h"

void InstallPageFileServices() {
    pagefile::InstallServices(
        {[](pagefile::LogLevel level, const std::string& text) {
             if (level == pagefile::LogLevel::Error)
                 g_Log.WriteError("%s", text.c_str());
             else
                 g_Log.WriteInfo("%s", text.c_str());
         },
         [] { return GetModelScanDpi(g_nSeries, g_nCurrentModel, g_ResolutionWidth); }});
}
