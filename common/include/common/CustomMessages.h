// The one table of Leafscan's numbered window messages between threads and windows: the user message
// base plus an offset. Every sender and receiver takes the numbers from here. A posted record belongs to
// the receiver, which frees it on every path, also when it ignores the message; a sent pointer stays the
// sender's and is valid only during the call.
#ifndef LEAFSCAN_COMMON_CUSTOMMESSAGES_H
#define LEAFSCAN_COMMON_CUSTOMMESSAGES_H

#define LEAFSCAN_WM_USER 0x0400

enum LeafscanCustomMessage {
    // Posted to the main window by the single-instance listener when a second copy of the program
    // starts: the window comes to the front.
    WM_MAIN_RAISE_WINDOW = LEAFSCAN_WM_USER + 1, // 1025
    WM_SOFT_UPDATE_PROGRESS = LEAFSCAN_WM_USER + 110, // 1134
    WM_FW_UPDATE_PROGRESS = LEAFSCAN_WM_USER + 112,   // 1136
    WM_FW_UPDATE_RESULT = LEAFSCAN_WM_USER + 119,     // 1143
    WM_FGNOTIFY = LEAFSCAN_WM_USER + 301,             // 1325
    // Sent or posted to an effect preview window: repaint at once.
    WM_AUX_PREVIEW_REPAINT = LEAFSCAN_WM_USER + 305, // 1329
    WM_SCAN_RECEIVE_IMAGE = LEAFSCAN_WM_USER + 309,   // 1333
    // Sent by a processing worker after each synthesis half to the preview control's owner window.
    WM_PIC_PROCESSED = LEAFSCAN_WM_USER + 310, // 1334
    // wParam a frame buffer that stays the grabber's, lParam its size in bytes.
    WM_SCAN_PREVIEW_FRAME = LEAFSCAN_WM_USER + 316, // 1340
    // Sent: wParam points at the sender's ints {list number, placeholder count, ...}; lParam a new
    // ImageItemInfo the receiver owns.
    WM_PIC_PAGES_PROCESSED = LEAFSCAN_WM_USER + 317,  // 1341
    WM_BLANKPAGE_PROGRESS = LEAFSCAN_WM_USER + 319,   // 1343
    WM_SHOW_SCANPREVIEW = LEAFSCAN_WM_USER + 321,     // 1345
    WM_FILELIST_LOAD_FOLDER = LEAFSCAN_WM_USER + 322, // 1346
    WM_FILELIST_LOAD_LIST = LEAFSCAN_WM_USER + 323,   // 1347
    WM_FILELIST_FILL_VIEW = LEAFSCAN_WM_USER + 324,   // 1348
    // Thread message to a processing worker: lParam the worker's own picture record.
    WM_PIC_PROCESS = LEAFSCAN_WM_USER + 325, // 1349
    // Thread message to the processing dispatcher: take the next queued picture.
    WM_PIC_DISPATCH = LEAFSCAN_WM_USER + 326,              // 1350
    WM_OCR_PROGRESS_POS = LEAFSCAN_WM_USER + 330,          // 1354
    WM_OCR_PROGRESS_TEXT = LEAFSCAN_WM_USER + 331,         // 1355
    // Posted by the text-recognition runner when a task has ended: payload its final state and file.
    WM_OCR_TASK_END = LEAFSCAN_WM_USER + 333, // 1357
    WM_OCR_PROGRESS_DONE = LEAFSCAN_WM_USER + 334,         // 1358
    WM_SELECTED_LIST_ITEM = LEAFSCAN_WM_USER + 338,        // 1362
    WM_MAIN_ENABLE_ADD_FILE = LEAFSCAN_WM_USER + 339,      // 1363
    WM_MAIN_START_FILE_LIST_LOAD = LEAFSCAN_WM_USER + 340, // 1364
    // Posted: a new list item the receiver owns.
    WM_MAIN_FILE_LIST_ITEM = LEAFSCAN_WM_USER + 341,      // 1365
    WM_MAIN_FILE_LIST_LOAD_DONE = LEAFSCAN_WM_USER + 342, // 1366
    WM_AUX_IMPORT_PROGRESS = LEAFSCAN_WM_USER + 343,      // 1367
    WM_ABORT_EVENT = LEAFSCAN_WM_USER + 344,              // 1368
    WM_VIDEO_PLAY_END = LEAFSCAN_WM_USER + 345,           // 1369
    // wParam a QuomMediaPacket (its payload a holder): handed back to, or freed through, the grabber.
    WM_VIDEO_FRAME = LEAFSCAN_WM_USER + 346, // 1370
    // wParam a QuomMediaPacket (time and bytes recorded) in its holder, freed through the grabber.
    WM_VIDEO_PLAY_POSITION = LEAFSCAN_WM_USER + 347, // 1371
    // wParam a QuomMediaPacket in its holder; its time is the playback position in milliseconds.
    WM_MAIN_VIDEO_PLAY_TIME = LEAFSCAN_WM_USER + 355,  // 1379
    WM_MAIN_VIDEO_PLAY_RESET = LEAFSCAN_WM_USER + 356, // 1380
    WM_MAIN_FILE_LIST_LOADED = LEAFSCAN_WM_USER + 358, // 1382
    // A thread-pool mission finished one item: wParam the item, lParam 0.
    WM_MISSION_PROGRESS = LEAFSCAN_WM_USER + 359, // 1383
    // A thread-pool mission finished its items: wParam the mission, lParam 0; wParam 0 and lParam -1
    // when a mission could not be started or queued.
    WM_MISSION_DONE = LEAFSCAN_WM_USER + 360,              // 1384
    WM_MAIN_UNHOOK_KEYBOARD = LEAFSCAN_WM_USER + 361,      // 1385
    WM_MAIN_HOOK_KEYBOARD = LEAFSCAN_WM_USER + 362,        // 1386
    WM_MAIN_REFRESH_AFTER_DELETE = LEAFSCAN_WM_USER + 363, // 1387
    // Posted by the video booth when the scanner was changed under it: wParam the change's value.
    WM_MAIN_DEVICE_CHANGED = LEAFSCAN_WM_USER + 364, // 1388
    WM_SIGN_UPLOAD_DONE = LEAFSCAN_WM_USER + 365,          // 1389
    WM_SCAN_REFRESH_LIST = LEAFSCAN_WM_USER + 366,         // 1390
    // lParam the chosen option's name: sent, the sender's text; posted, an owned copy of the name.
    WM_MAIN_COLOR_MODE_CHANGED = LEAFSCAN_WM_USER + 367,   // 1391
    WM_MAIN_DISPLAY_MODE_CHANGED = LEAFSCAN_WM_USER + 368, // 1392
    WM_SCAN_EXPOSURE_MANUAL = LEAFSCAN_WM_USER + 369,      // 1393
    WM_SCAN_EXP_LABEL_OPTION = LEAFSCAN_WM_USER + 370,     // 1394
    WM_SETTING_FW_CHECK = LEAFSCAN_WM_USER + 371,          // 1395
    WM_MAIN_UPDATE_SETTING_BADGE = LEAFSCAN_WM_USER + 372, // 1396
    WM_SETTING_CLICK_LANGUAGE = LEAFSCAN_WM_USER + 373,    // 1397
    WM_RUBBERBAND_CHANGED = LEAFSCAN_WM_USER + 374,        // 1398
    WM_PREVIEW_RENDERED = LEAFSCAN_WM_USER + 375,          // 1399
    WM_MAIN_FORMULA_GET_USERINFO = LEAFSCAN_WM_USER + 378, // 1402
    WM_MAIN_FORMULA_USER_QUIT = LEAFSCAN_WM_USER + 379,    // 1403
    WM_TASK_ITEM_PROGRESS = LEAFSCAN_WM_USER + 380,        // 1404
    WM_MAIN_FORMULA_CLOSE_WINDOW = LEAFSCAN_WM_USER + 381, // 1405
    WM_MAIN_USER_LOGIN_STATE = LEAFSCAN_WM_USER + 382,     // 1406
    WM_MAIN_SHOW_NETWORK_ERROR = LEAFSCAN_WM_USER + 384,   // 1408
    WM_PROCUT_CONTINUE = LEAFSCAN_WM_USER + 385,           // 1409
    WM_PROCUT_SHOW_TIP = WM_PROCUT_CONTINUE,               // 1409: the crop windows' tip, shown once
    WM_MAIN_FORMULA_RUN_JS = LEAFSCAN_WM_USER + 386,       // 1410
    WM_MAIN_UPDATE_USER_CENTER = LEAFSCAN_WM_USER + 387,   // 1411
    WM_WEBVIEW_LEFT_ROOT = LEAFSCAN_WM_USER + 388,         // 1412
    WM_WEBVIEW_AT_ROOT = LEAFSCAN_WM_USER + 389,           // 1413
    // Posted: payload the two JPEG buffers of one capture, owned by the receiver.
    WM_SCAN_STILL_RECEIVED = LEAFSCAN_WM_USER + 392,             // 1416
    WM_MAIN_FORMULA_WEB_GO_BACK = LEAFSCAN_WM_USER + 394,        // 1418
    WM_MAIN_MOVE_TO_MAIN_TASK = LEAFSCAN_WM_USER + 396,          // 1420
    WM_MAIN_TASK_STATE = LEAFSCAN_WM_USER + 397,                 // 1421
    WM_TASK_ITEM_UPDATE = LEAFSCAN_WM_USER + 398,                // 1422
    WM_MAIN_COLOR_CONVERT_DONE = LEAFSCAN_WM_USER + 399,         // 1423
    WM_SHOW_WAITDIALOG_CHECKING_DEVICE = LEAFSCAN_WM_USER + 400, // 1424
    WM_MAIN_CLOSE_BARCODE_WINDOW = LEAFSCAN_WM_USER + 401,       // 1425
    WM_MAIN_SHOW_BARCODE_WINDOW = LEAFSCAN_WM_USER + 402,        // 1426
    // Sent: wParam the folder path, valid during the call.
    WM_MAIN_RELOAD_FILE_LIST = LEAFSCAN_WM_USER + 403, // 1427
    WM_MAIN_LOAD_FILE_LIST = LEAFSCAN_WM_USER + 404,   // 1428
    WM_MAIN_TRAY_NOTIFY = LEAFSCAN_WM_USER + 405,      // 1429
    // Posted to the video booth when the scanner changed: wParam 101 when the main window must follow,
    // lParam the change's value; the booth closes.
    WM_SCAN_DEVICE_CHANGED = LEAFSCAN_WM_USER + 406, // 1430
    // Posted: owned copies of the companion (wParam) and full-resolution (payload) paths.
    WM_PIC_CAPTURED = LEAFSCAN_WM_USER + 408, // 1432
    // Posted per stored page: wParam the list index, payload a new ImageItemInfo (owned by the
    // receiver). A null record marks a capture that failed; it is accepted and counted as done.
    WM_PIC_PAGE_DONE = LEAFSCAN_WM_USER + 409, // 1433
    // Posted: a new thumbnail-ready record the receiver owns; freed by the sender when the post fails.
    WM_MAIN_UPDATE_THUMBNAIL = LEAFSCAN_WM_USER + 410,   // 1434
    WM_MAIN_INSERT_LOCAL_IMAGE = LEAFSCAN_WM_USER + 411, // 1435
    // Posted by the pushed-notice check: payload a MessagePushAnswer the receiver owns.
    WM_MAIN_MESSAGE_PUSH_ANSWER = LEAFSCAN_WM_USER + 420, // 1444
    // Posted by the survey worker to the window that sent the answer: wParam 1 accepted, 0 not; payload a
    // SurveyOutcome the receiver hands to CompleteSurveyAnswer.
    WM_SURVEY_ANSWER_DONE = LEAFSCAN_WM_USER + 421, // 1445
    // Sent by a colour-conversion worker to the main window: take the outcome it left (the window's
    // own mailbox; no pointer travels with the message).
    WM_MAIN_COLOR_CONVERT_RESULT = LEAFSCAN_WM_USER + 430, // 1454
    // Posted by a worker to the scanning window: payload a PageWriteFailure the receiver owns (a
    // capture whose pages could not be written; its files stay in the work folders).
    WM_PIC_PAGES_NOT_WRITTEN = LEAFSCAN_WM_USER + 431, // 1455
};

#endif
