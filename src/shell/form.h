// The form scheme of the dialog toolkit: a dialog made of radio buttons and check boxes over
// fixed text lines, with a button row ("Ok", "Cancel"). Each field has a marker position in
// the window and five navigation targets (Tab, Shift+Tab, Up, Down, Left/Right; a target equal
// to the number of fields is the button row). Space acts on the focused field and changes the
// setting at once; Enter keeps the changes, Esc restores every value the form can change.
#pragma once

#include <string>
#include <vector>

struct FormField {
    int dx = 0, dy = 0;   // marker position relative to the window's top left corner
    int* radio = nullptr; // radio button: the group's value; this field selects `choice`
    int choice = 0;
    bool* check = nullptr; // check box
    int tab = 0, shift_tab = 0, up = 0, down = 0, left_right = 0;
};

struct Form {
    std::string title;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::vector<std::string> lines; // fixed text, from row y1 + 1 and column x1 + 2
    std::vector<FormField> fields;
    int button_dy = 0; // row of the buttons relative to y1
};

// Runs the form; true when Enter closed it (the values keep the changes).
bool run_form(Form& form);
