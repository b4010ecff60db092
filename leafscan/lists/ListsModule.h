// The start-up registration of the list controls and of the wait windows the other folders open.
#pragma once

// Registers "MyDuiListviewUI" and "MyDuiPreviewListUI" with the skin layer's control factory and
// installs the plain wait window; called once by RegisterAppModules before any window loads its skin.
void RegisterListControls();
