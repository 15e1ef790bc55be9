/*
 * Holds what the setup editor's two screens share: reading keys, the ways the editor ends, the
 * frame strings and the quit question. Keys come in through readEditorKey, which turns a lost
 * terminal into hangUp, so its callers need no test for it. hangUp removes a configuration file
 * that still holds no record before it gives the terminal back, while endEditor leaves that
 * removal to its caller.
 */
#include "setup/EditorScreen.h"

#include "platform/Console.h"
#include "setup/CommandLine.h"

namespace vellox::setup {

namespace key = platform::key;

// One entry more than the capacity because entries count from 1: with 1000 conferences the last
// sits at index 1000.
SetupEditor::SetupEditor(SetupRun& r) : run(r), conferenceTable(conferenceCapacity + 1) {}

platform::Console& SetupEditor::console() { return run.platform.console; }
int SetupEditor::colour(int c) const { return run.isMonochrome ? 7 : c; }
int SetupEditor::colourOr(int c, int monochrome) const { return run.isMonochrome ? monochrome : c; }

// Both codes of an extended key are consumed here, so no second half is left to be taken for a
// plain key. While a keyboard is present, code 3 comes back as an ordinary plain key.
EditorKey readEditorKey(SetupEditor& editor) {
    platform::Console& console = editor.console();
    auto readCode = [&] {
        const int code = console.readKey();
        if (code == key::ctrlC && !console.hasKeyboard()) hangUp(editor);
        return code;
    };
    const int first = readCode();
    if (first != 0) return {false, first};
    return {true, readCode()};
}

void swallowKeys(SetupEditor& editor) {
    // The blocking read is the wait for the first key.
    readEditorKey(editor);
    while (editor.console().keyPressed()) readEditorKey(editor);
}

void hangUp(SetupEditor& editor) {
    deleteUnwrittenFile(editor);
    // Where the grid leaves the cursor too: a console that keeps the
    // editor's screen shows the line below the frame.
    editor.console().gotoXY(1, 22);
    editor.console().leaveFullScreen();
    editor.console().normalAttribute();
    editor.run.printLine("The terminal hung up; the setup editor saved nothing more.");
    endProgram(editor.run, 1);
}

void deleteUnwrittenFile(SetupEditor& editor) {
    SetupRun& run = editor.run;
    ConfigState& c = run.config;
    // The open test comes first because the count is taken from the open file. A single record is
    // enough to keep the file, so a saved header survives a later quit or hang-up.
    if (!c.configOpen || configRecordCount(run) != 0) return;
    const std::string name = c.file.name();
    run.checkIoResult(c.file.close(), name);
    c.configOpen = false;
    run.checkIoResult(run.platform.files.remove(name), name);
}

void endEditor(SetupEditor& editor, int exitCode) {
    editor.console().leaveFullScreen();
    editor.console().normalAttribute();
    endProgram(editor.run, exitCode);
}

void writeAt(platform::Console& console, int column, int row, std::string_view text) {
    console.gotoXY(column, row);
    console.write(text);
}

std::string frameTopLine() {
    return "    " + std::string(1, box::topLeft) + std::string(69, box::horizontal) + box::topRight + "    ";
}
std::string frameMiddleLine() {
    return "    " + std::string(1, box::vertical) + std::string(69, ' ') + box::vertical + "    ";
}
std::string frameBottomLine() {
    return "    " + std::string(1, box::bottomLeft) + std::string(69, box::horizontal) + box::bottomRight + "    ";
}
std::string helpBottomLine() {
    const std::string hint = " F1 to F10: also Esc then 1 to 0 ";
    // The hint has 33 characters, which leaves 36 of the 69 for the line: 18 on each side. The
    // right part is computed as the remainder, so an odd rest would still fill the full width.
    const size_t left = (69 - hint.size()) / 2;
    return "    " + std::string(1, box::bottomLeft) + std::string(left, box::horizontal) + hint +
           std::string(69 - left - hint.size(), box::horizontal) + box::bottomRight + "    ";
}
std::string frameSeparatorLine() {
    return std::string(1, box::teeRight) + std::string(69, box::horizontal) + box::teeLeft;
}

// The box takes columns 22 to 56, below the master screen's last row, 21, so wiping it with spaces
// loses nothing there. The background is not set here and must already be 0; the foreground is
// left at 7. Keys other than the answers are ignored.
bool confirmQuit(SetupEditor& editor) {
    platform::Console& console = editor.console();
    console.setForeground(7);
    writeAt(console, 22, 22, std::string(1, box::topLeft) + std::string(33, box::horizontal) + box::topRight);
    writeAt(console, 22, 23, std::string(1, box::vertical) + std::string(33, ' ') + box::vertical);
    writeAt(console, 22, 24, std::string(1, box::bottomLeft) + std::string(33, box::horizontal) + box::bottomRight);
    console.setForeground(editor.colour(14));
    writeAt(console, 26, 23, "Do you really want to quit?");

    bool yes = false;
    for (;;) {
        const EditorKey k = readEditorKey(editor);
        if (k.plain('Y') || k.plain('y')) {
            yes = true;
            break;
        }
        if (k.plain(key::escape) || k.plain('N') || k.plain('n')) break;
    }

    console.setForeground(7);
    for (int row = 22; row <= 24; ++row) writeAt(console, 22, row, std::string(35, ' '));
    return yes;
}

}  // namespace vellox::setup
