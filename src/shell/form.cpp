// Form scheme. Markers: "•" (0x07) in the brackets of the selected radio button, "x" or a
// blank in a check box. The cursor stands on the focused marker; on the button row it is
// hidden and the focused button is drawn highlighted. A press on a field's row from two
// columns left of its marker to ten columns right of it focuses the field and acts as Space.
#include "shell/form.h"

#include "platform/keys.h"
#include "shell/console.h"
#include "shell/dialogs.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"

#include <algorithm>

namespace {

// The codes of the function keys lie 0x100 apart, so nine steps from F1 reach F10.
constexpr int F10 = KEY_F1 + 9 * 0x100;

struct ButtonPlace {
    int ok1, ok2, cancel1, cancel2;
};

// Both buttons are placed from the middle column of the window. With x1 = 10 and x2 = 70 the
// middle is 40, so Ok covers columns 28 to 36 and Cancel 42 to 52, both ends included. run_form
// draws and hit-tests with these same numbers.
ButtonPlace buttons_of(const Form& f) {
    int mid = (f.x1 + f.x2) / 2;
    return {mid - 12, mid - 4, mid + 2, mid + 12};
}

// The values are read afresh through the pointers on each call, so choosing one radio button also
// clears the marker of the one chosen before.
void draw_markers(const Form& f) {
    for (const FormField& fd : f.fields) {
        char m = ' ';
        if (fd.radio) m = *fd.radio == fd.choice ? '\x07' : ' ';
        if (fd.check) m = *fd.check ? 'x' : ' ';
        con_write(f.x1 + fd.dx, f.y1 + fd.dy, std::string(1, m));
    }
}

// Writes straight into the caller's variables, which is why run_form needs copies to undo a
// change. Acting on a selected radio button again changes nothing, while a check box flips each
// time.
void act(FormField& fd) {
    if (fd.radio) *fd.radio = fd.choice;
    if (fd.check) *fd.check = !*fd.check;
}

} // namespace

// Each pass redraws markers and buttons, waits for one event, turns presses and hot keys into key
// codes, and then handles confirm, cancel and movement. The pointers in the fields must stay valid
// until it returns.
bool run_form(Form& f) {
    // Copies of every value the form can change.
    std::vector<int> radio_copy;
    std::vector<bool> check_copy;
    for (const FormField& fd : f.fields) {
        // A placeholder is stored for the kind a field lacks, so both copies keep the same indexes
        // as f.fields.
        radio_copy.push_back(fd.radio ? *fd.radio : 0);
        check_copy.push_back(fd.check ? *fd.check : false);
    }
    // The screen is saved before the window is drawn; each way out of this function has to restore
    // this slot.
    int slot = con_save_screen();
    draw_dialog(f.x1, f.y1, f.x2, f.y2, f.title);
    for (size_t i = 0; i < f.lines.size(); i++)
        con_write_attr(f.x1 + 2, f.y1 + 1 + int(i), col(10), col(15), f.lines[i]);
    const int n = int(f.fields.size());
    int focus = 0;          // n: the button row
    bool ok_focused = true; // on the button row
    bool result = false;
    ButtonPlace bp = buttons_of(f);
    int by = f.y1 + f.button_dy;
    // The first letter of each label, in upper case, is its hot key, so the keys follow the
    // catalogue's wording. The cast to unsigned char keeps letters above 127 positive, as in u
    // below.
    int ok_key = (unsigned char)upper_cp437(message(MSG_OK)[0]);
    int cancel_key = (unsigned char)upper_cp437(message(MSG_CANCEL)[0]);
    for (;;) {
        draw_markers(f);
        bool on_buttons = focus >= n;
        draw_dialog_button(bp.ok1, bp.ok2, by, message(MSG_OK), on_buttons && ok_focused);
        draw_dialog_button(bp.cancel1, bp.cancel2, by, message(MSG_CANCEL),
                           on_buttons && !ok_focused);
        if (on_buttons)
            con_hide_cursor();
        else
            con_set_cursor(f.x1 + f.fields[size_t(focus)].dx, f.y1 + f.fields[size_t(focus)].dy);
        wait_event(false, true, false);
        int k = last_key;
        if (k == 0) {
            bool inside =
                mouse.col >= f.x1 && mouse.col <= f.x2 && mouse.row >= f.y1 && mouse.row <= f.y2;
            if ((mouse.buttons & 2) || !inside) {
                k = KEY_ESCAPE;
            } else if (mouse.row == by && mouse.col >= bp.ok1 && mouse.col <= bp.ok2) {
                k = KEY_ENTER;
            } else if (mouse.row == by && mouse.col >= bp.cancel1 && mouse.col <= bp.cancel2) {
                k = KEY_ESCAPE;
            } else {
                for (int i = 0; i < n; i++) {
                    const FormField& fd = f.fields[size_t(i)];
                    int mx = f.x1 + fd.dx;
                    if (mouse.row == f.y1 + fd.dy && mouse.col >= mx - 2 && mouse.col <= mx + 10) {
                        focus = i;
                        // Falling through as Space lets the switch below act on the field that has
                        // just taken the focus.
                        k = ' ';
                        break;
                    }
                }
                // A press inside the window that hits neither a button nor a field is ignored.
                if (k == 0) continue;
            }
        }
        int u = k > 0 && k < 256 ? (unsigned char)upper_cp437(char(k)) : 0;
        if (u && u == ok_key)
            k = KEY_ENTER;
        else if (u && u == cancel_key)
            k = KEY_ESCAPE;
        if (k == F10) k = KEY_ESCAPE;
        if (k == KEY_ENTER) {
            result = !(focus >= n && !ok_focused);
            if (!result)
                k = KEY_ESCAPE;
            else
                break;
        }
        if (k == KEY_ESCAPE) {
            // Fields of one radio group share a pointer and copied the same starting value, so
            // writing it back several times does no harm.
            for (int i = 0; i < n; i++) {
                FormField& fd = f.fields[size_t(i)];
                if (fd.radio) *fd.radio = radio_copy[size_t(i)];
                if (fd.check) *fd.check = check_copy[size_t(i)];
            }
            break;
        }
        // Targets outside 0..n are pulled to the nearest end. A form without fields has n = 0 and
        // stays on the button row.
        auto go = [&](int target) { focus = std::clamp(target, 0, n); };
        const FormField* cur = focus < n ? &f.fields[size_t(focus)] : nullptr;
        switch (k) {
        case KEY_TAB:
            if (cur)
                go(cur->tab);
            else
                focus = 0;
            break;
        case KEY_SHIFT_TAB:
            if (cur)
                go(cur->shift_tab);
            else
                focus = std::max(0, n - 1);
            break;
        case KEY_UP:
            if (cur)
                go(cur->up);
            else
                focus = std::max(0, n - 1);
            break;
        case KEY_DOWN:
            if (cur)
                go(cur->down);
            else
                focus = 0;
            break;
        case KEY_LEFT:
        case KEY_RIGHT:
            if (!cur) {
                ok_focused = k == KEY_LEFT;
            } else {
                go(cur->left_right);
                // Right enters the button row at Ok, its left end, and Left enters it at Cancel,
                // its right end.
                if (focus >= n) ok_focused = k == KEY_RIGHT;
            }
            break;
        case KEY_HOME:
            focus = 0;
            break;
        case KEY_END:
            focus = n;
            ok_focused = true;
            break;
        case ' ':
            if (cur) {
                act(f.fields[size_t(focus)]);
            } else {
                // Space presses the focused button. A break here would leave just the switch, so
                // this branch restores the values and the screen itself.
                result = ok_focused;
                if (!result)
                    for (int i = 0; i < n; i++) {
                        FormField& fd = f.fields[size_t(i)];
                        if (fd.radio) *fd.radio = radio_copy[size_t(i)];
                        if (fd.check) *fd.check = check_copy[size_t(i)];
                    }
                con_restore_screen(slot);
                return result;
            }
            break;
        default:
            break;
        }
    }
    con_restore_screen(slot);
    return result;
}
