// Sample cards through the ordinary print path: a GDI document on the printer's queue that the
// queue's graphics driver renders, followed by the Status dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolbox {

class Form1;

// Prints the pages of a sample card for the print side (1 front, 2 back, 3 both) from two
// bitmap files (Windows paths, either may be empty). The job id StartDocW gave; 0 when no
// device context could be made.
int PrintSampleCardPages(const std::u16string& printer, const std::vector<std::uint8_t>& devmode,
                         const std::u16string& frontFile, const std::u16string& backFile, int side);

// The steps of "Print Sample Card" for library cards by name: readiness (207), a card (209),
// the pages, then the Status dialog for the job. The dialog's result; -2 when nothing was
// started.
int PrintSampleCard(Form1* form, const std::u16string& frontName, const std::u16string& backName);

// "Print Configuration Test Card": readiness (207), then a card of the printer's facts drawn
// in text. The Status dialog's result; -2 when no document was started.
int PrintConfigurationTestCard(Form1* form);

// Whether "Reprint Last Card" may be offered: never for an OEM code beginning with X and I
// (either case, without asking the printer), else only for a printer that keeps its last print.
bool ReprintAvailable(Form1* form);
// Asks the printer to print its last card again; message 236 or 237. The bridge's answer.
bool ReprintLastCard(Form1* form);

// The print side of a driver settings copy (0 when it holds none).
int PrintSideOf(const std::vector<std::uint8_t>& devmode);

}  // namespace toolbox
