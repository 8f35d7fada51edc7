// The "Printing Preferences" buttons of the printing panels: the driver's own document
// property sheet over the main window's DEVMODE copy.
#pragma once

namespace toolbox {

class Form1;

// 1 when the sheet closed with OK (the caller shows its panel again), else 0. Readiness, the
// printer handle and the queue's set-up are checked first, each with its message.
int OpenPrintingPreferences(Form1* form);

}  // namespace toolbox
