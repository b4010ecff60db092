// The two small requests of the message page and the purchase-channel question: the event report of an
// opened notice and the survey answer (purchase channel and e-mail address). Both run on workers.
#pragma once

#include "online/OnlineWorkers.h"
#include "online/ServiceConventions.h"
#include "ui/UiDefs.h"

#include <memory>
#include <stop_token>
#include <string>

// The scanner identifier the event report sends: the hexadecimal character codes of the first half of
// the serial code's MD5 text ("abc" gives "39303031353039383363643234666230").
std::string EventScannerIdentifier(const std::string& serialCode);
// The event report's address: base, "quom_event/v1/eventClick.do", "?" and "&sn=...&lang=...&eventId=N".
std::string EventReportUrl(const ServiceIdentity& identity, int eventId);
// The report itself (worker side): nothing for the language "custom" or without the user's leave for
// requests of the program's own. 1 when the transfer failed, else 0; the answer is only logged.
int CheckMessage(const ServiceIdentity& identity, int eventId, std::stop_token stop = {});
// Starts the report on a worker that nobody waits for.
void StartEventReport(int eventId);

// What the survey sends, taken on the user-interface thread.
struct SurveyRequest {
    ServiceIdentity identity;
    int purchaseChannel = 0;
    std::string email;
    int part = 0; // 2 settings dialog, 3 help dialog, 4 e-mail input window
};
SurveyRequest CurrentSurveyRequest(int part);
// The channel's name for "&channel=" (empty for 0 and values outside the table) and "&online=".
const char* PurchaseChannelName(int channel);
std::string SurveyUrl(const SurveyRequest& request);

// The worker's result: whether the service accepted it and what to record in UpdateTrainning.
struct SurveyOutcome {
    bool accepted = false;
    bool answered = false; // a transfer completed (the settings file is written only then)
    int record = -1;       // the value to record, -1 to keep the one recorded
};
// The request (worker side); nothing is recorded here.
SurveyOutcome SendSurveyAnswer(const SurveyRequest& request, std::stop_token stop = {});
// On the user-interface thread: records the outcome in g_StartupSettings.UpdateTrainning and the
// settings file (written whenever an answer came, also with the unchanged value); answers accepted.
bool CompleteSurveyAnswer(const SurveyOutcome& outcome);
// The survey as the help and e-mail windows start it: the answer goes on a worker, which posts
// WM_SURVEY_ANSWER_DONE to the window (wParam 1 accepted, payload the SurveyOutcome).
void StartUpdateTrainningEMail(int part, ui::HWND notify);
