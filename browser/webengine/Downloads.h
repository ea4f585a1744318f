#pragma once

// Downloads a page starts, inside the engine module: where they are saved and
// how the user follows them.

class QWebEngineDownloadRequest;

// Asks the page's host where to save a download the user started, then
// follows it with a progress dialog; a save-page download, or one the user
// cancels in the dialog, is cancelled. Must run inside downloadRequested: the
// request is settled (accepted or cancelled) before the handler returns, or
// the engine drops it. What is downloaded is only saved, never opened or run.
void AcceptDownload(QWebEngineDownloadRequest *download);
