#pragma once

// What both programs do when they start without a display, for their entries
// to call first.

// Without a display Qt aborts with an English text only ("This application
// failed to start because no Qt platform plugin could be initialized…") and
// a core dump's exit status. Called before the application object is made,
// this holds back Qt's messages until the platform is up; if it never comes
// up, the user reads first in Chinese that no display could be opened, then
// Qt's own text, and the program ends with status 1, having run the clean-up
// at exit (TApplication::CleanUpAtEnd), which no handler at exit would.
void ExplainMissingDisplay();
