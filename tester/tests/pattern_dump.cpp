// Prints a checksum and the first pixels of the test pattern drawn in a
// fresh process, so that a test can compare two runs of the program.
#include <QApplication>
#include <QPushButton>
#include <cstdio>

#include "UnitGUI.hpp"
#include "recording.hpp"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TForm1 form;
    recording::setSurface(300, 3);
    for (const char* name : {"Button7", "Button8", "Button9"})
        form.findChild<QPushButton*>(QString::fromLatin1(name))->click();
    const uint32_t* pixels = recording::surfacePixels();
    uint64_t sum = 0;
    for (int64_t i = 0; i < recording::surfacePixelCount(); ++i) sum = sum * 1000003u + pixels[i];
    std::printf("%016llx %08x %08x %08x\n", static_cast<unsigned long long>(sum), pixels[0], pixels[1], pixels[899]);
    return 0;
}
