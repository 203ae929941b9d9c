#include "app/desktop/settings_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include "app/desktop/tests/gui_test_support.h"
#include "app/desktop/toolkit_glue.h"
#include "app/tests/settings_fixture.h"

using namespace kv::app;
using kv::desktop::OKVSettingsPanel;
using kv::desktop::testing::settle;
using C = settings_control;

namespace {

// The panel in a frame of its own, over a model of its own.
class SettingsPanel : public ::testing::Test, protected kv::app::testing::settings_harness {
protected:
    SettingsPanel() : settings_harness("kv_panel_") { }
    void SetUp() override
    {
        const std::string reason = kv::desktop::testing::gui_unavailable_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        open_model(open_store());
        frame = new wxFrame(nullptr, wxID_ANY, "Settings");
        panel = kv::desktop::create_settings_panel(frame, *model);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizerAndFit(sizer);
        frame->Show();
        settle();
    }
    void TearDown() override
    {
        if (frame) {
            frame->Destroy();
            settle();
        }
    }

    template <class W>
    W* widget(C c)
    {
        W* w = dynamic_cast<W*>(panel->control(c));
        EXPECT_NE(w, nullptr) << control_info(c).outlet;
        return w;
    }
    // What the toolkit sends when the user works the control.
    void send(wxWindow* w, wxEventType type, int n)
    {
        wxCommandEvent e(type, w->GetId());
        e.SetEventObject(w);
        e.SetInt(n);
        w->GetEventHandler()->ProcessEvent(e);
    }
    void choose(C c, int item)
    {
        widget<wxChoice>(c)->SetSelection(item);
        send(panel->control(c), wxEVT_CHOICE, item);
    }
    void check(C c, bool on)
    {
        widget<wxCheckBox>(c)->SetValue(on);
        send(panel->control(c), wxEVT_CHECKBOX, on ? 1 : 0);
    }
    void type(C c, const wxString& text)
    {
        // SetValue sends the text event a keystroke would.
        dynamic_cast<wxTextEntry*>(panel->control(c))->SetValue(text);
    }
    wxString shown(C c) { return dynamic_cast<wxTextEntry*>(panel->control(c))->GetValue(); }
    wxButton* reset_button(int page)
    {
        for (wxWindow* w : panel->tabs()->GetPage(static_cast<size_t>(page))->GetChildren())
            if (auto* b = dynamic_cast<wxButton*>(w); b && b->GetLabel() == "Reset")
                return b;
        return nullptr;
    }

    // Every page held to `height` at most, as on a short screen: they scroll.
    void hold_pages_to(int height) { panel->give_up_height(panel->full_page_height() - height); }

    wxFrame* frame = nullptr;
    OKVSettingsPanel* panel = nullptr;
};

// The panel gives up height for a short screen and takes it back for a
// taller one: each page is held to the tallest page's full height less what
// it gives up, never to less than the toolkit lets a page have, and the
// answer is how much shorter than at its full height it is.
TEST_F(SettingsPanel, GivesUpHeightAndTakesItBack)
{
    int full = 0, least = 0;
    for (size_t i = 0; i < panel->tabs()->GetPageCount(); ++i) {
        full = std::max(full, panel->tabs()->GetPage(i)->GetSizer()->GetMinSize().y);
        least = std::max(least, kv::desktop::toolkit::least_height(*panel->tabs()->GetPage(i)));
    }
    EXPECT_EQ(panel->full_page_height(), full);
    ASSERT_GT(least, 0);
    ASSERT_GT(full, least + 100);
    struct step {
        int by;    // asked of the panel
        int given; // how much shorter than at its full height it is then
    };
    // In turn: a little, more, back to the full height, more than it has,
    // a little again (taken back from the least), nothing asked.
    const step steps[] = {{40, 40}, {full - least - 1, full - least - 1}, {0, 0}, {full * 2, full - least}, {40, 40},
                          {-10, 0}};
    for (const step& s : steps) {
        SCOPED_TRACE("by " + std::to_string(s.by));
        EXPECT_EQ(panel->give_up_height(s.by), s.given);
        for (size_t i = 0; i < panel->tabs()->GetPageCount(); ++i) {
            wxWindow* page = panel->tabs()->GetPage(i);
            EXPECT_EQ(page->GetMinSize().y, std::min(page->GetSizer()->GetMinSize().y, full - s.given)) << "page " << i;
        }
        frame->GetSizer()->SetSizeHints(frame);
        settle();
        // A page that does not show all of its rows scrolls.
        auto* page = dynamic_cast<wxScrolledWindow*>(panel->tabs()->GetPage(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetVirtualSize().y > page->GetClientSize().y, s.given > 0);
    }
}

TEST_F(SettingsPanel, EveryControlHasItsWidgetShowingTheLoadedState)
{
    for (const settings_control_info& info : settings_controls()) {
        SCOPED_TRACE(info.outlet);
        wxWindow* w = panel->control(info.control);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->IsEnabled(), model->state(info.control).enabled);
    }
    EXPECT_EQ(widget<wxChoice>(C::compressionPopup)->GetStringSelection(), "Camera bit depth, lossless");
    EXPECT_EQ(widget<wxChoice>(C::lensCorrectionsPopupMenu)->GetSelection(), 1);
    EXPECT_TRUE(widget<wxCheckBox>(C::exifCheckbox)->GetValue());
    EXPECT_EQ(shown(C::fileNamePart1), "Original Name");
    EXPECT_EQ(widget<wxStaticText>(C::fileNameExampleText)->GetLabel(), "MyImageName.dng");
    EXPECT_EQ(widget<wxRadioBox>(C::saveToLocationMatrix)->GetSelection(), 0);
}

// The panel is built from the control table: its rows' items and labels.
TEST_F(SettingsPanel, ControlsOfferTheItemsAndLabelsOfTheirRows)
{
    for (const settings_control_info& info : settings_controls()) {
        SCOPED_TRACE(info.outlet);
        wxWindow* w = panel->control(info.control);
        wxArrayString offered;
        if (auto* choice = dynamic_cast<wxChoice*>(w))
            offered = choice->GetStrings();
        else if (auto* combo = dynamic_cast<wxComboBox*>(w))
            offered = combo->GetStrings();
        else if (auto* rows = dynamic_cast<wxRadioBox*>(w))
            for (unsigned i = 0; i < rows->GetCount(); ++i)
                offered.Add(rows->GetString(i));
        ASSERT_EQ(offered.size(), info.items.size());
        for (size_t i = 0; i < offered.size(); ++i)
            EXPECT_EQ(offered[i], info.items[i].title);
        if (info.kind == control_kind::checkbox || info.kind == control_kind::button ||
            info.kind == control_kind::rows) {
            EXPECT_EQ(w->GetLabel(), info.label);
        }
        // Each control sits on the tab of its group.
        wxWindow* page = w->GetParent();
        const int tab = panel->tabs()->FindPage(page);
        EXPECT_EQ(tab, static_cast<int>(info.group));
    }
    EXPECT_EQ(widget<wxComboBox>(C::fileNamePart3)->GetString(1), "Sequence Number");
}

// The same across, for a narrow screen: the pages are held to the widest
// page's full width less what the panel gives up (the main window asks for
// no more than leaves the pages as wide as the banner); a page narrower
// than its rows scrolls sideways, every control keeping the width it asks
// for.
TEST_F(SettingsPanel, GivesUpWidthAndTakesItBack)
{
    int widest = 0;
    for (size_t i = 0; i < panel->tabs()->GetPageCount(); ++i)
        widest = std::max(widest, panel->tabs()->GetPage(i)->GetMinSize().x);
    ASSERT_GT(widest, 480);
    struct step {
        int by;    // asked of the panel
        int given; // how much narrower than at its full width it is then
    };
    // A little, back to the full width, as narrow as the banner, a little
    // (taken back from that), nothing asked.
    const step steps[] = {{30, 30}, {0, 0}, {widest - 480, widest - 480}, {30, 30}, {-10, 0}};
    for (const step& s : steps) {
        SCOPED_TRACE("by " + std::to_string(s.by));
        EXPECT_EQ(panel->give_up_width(s.by), s.given);
        frame->SetMinSize(wxDefaultSize);
        frame->GetSizer()->SetSizeHints(frame);
        settle();
        for (size_t i = 0; i < panel->tabs()->GetPageCount(); ++i) {
            auto* page = dynamic_cast<wxScrolledWindow*>(panel->tabs()->GetPage(i));
            ASSERT_NE(page, nullptr);
            EXPECT_LE(page->GetMinSize().x, widest - s.given) << "page " << i;
        }
        // The widest page (the first) scrolls sideways once narrowed.
        panel->tabs()->SetSelection(0);
        settle();
        auto* page = dynamic_cast<wxScrolledWindow*>(panel->tabs()->GetPage(0));
        EXPECT_EQ(page->GetVirtualSize().x > page->GetClientSize().x, s.given > 0);
        for (wxWindow* w : page->GetChildren())
            if (w->IsShown()) {
                EXPECT_GE(w->GetSize().x, w->GetBestSize().x) << w->GetLabel();
            }
    }
}

// The wheel as the X server's test extension sends it (button 4 up, 5 down),
// with the pointer over `over`. The extension's library comes with the
// toolkit; false when it is not there.
bool roll_wheel(wxWindow* over, bool down, int notches)
{
    using fake_button = int (*)(Display*, unsigned, int, unsigned long);
    const auto press = reinterpret_cast<fake_button>(::dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
    Display* display = XOpenDisplay(nullptr);
    if (!press || !display) {
        if (display)
            XCloseDisplay(display);
        return false;
    }
    const wxRect r = over->GetScreenRect();
    wxUIActionSimulator().MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    settle();
    for (int i = 0; i < notches; ++i) {
        press(display, down ? 5 : 4, True, CurrentTime);
        press(display, down ? 5 : 4, False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    settle();
    return true;
}

// The wheel over a pop-up or a list of the panel scrolls the page and
// changes no setting, also when the control has the keyboard focus.
TEST_F(SettingsPanel, TheWheelOverAPopUpScrollsThePage)
{
    panel->tabs()->SetSelection(2);         // the naming page
    hold_pages_to(160);                     // a short page, which scrolls
    frame->GetSizer()->SetSizeHints(frame); // as wide as a page that scrolls asks
    frame->SetMinSize(wxDefaultSize);
    frame->SetSize(wxSize(frame->GetSize().x, 330));
    frame->Layout();
    settle();
    auto* page = dynamic_cast<wxScrolledWindow*>(panel->tabs()->GetPage(2));
    ASSERT_NE(page, nullptr);
    auto value = [](wxWindow* w) {
        if (auto* text = dynamic_cast<wxTextEntry*>(w)) // a list
            return text->GetValue();
        return dynamic_cast<wxChoice*>(w)->GetStringSelection();
    };
    struct row {
        C control;
        bool focused;
    };
    const row rows[] = {{C::fileNameCasePopup, false},
                        {C::fileNamePart2, false},
                        {C::fileNameExtPopup, true},
                        {C::dateFormatPopup, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(control_info(r.control).outlet);
        wxWindow* w = panel->control(r.control);
        // The control a little below the page's top (or where it is when
        // that is less), so that a notch either way keeps it in view.
        int unit_y = 0;
        page->GetScrollPixelsPerUnit(nullptr, &unit_y);
        ASSERT_GT(unit_y, 0);
        page->Scroll(0, std::max(0, page->CalcUnscrolledPosition(w->GetPosition()).y - 96) / unit_y);
        if (r.focused)
            w->SetFocus();
        settle();
        const wxString before = value(w);
        const int top = page->GetViewStart().y;
        ASSERT_TRUE(roll_wheel(w, true, 1)) << "no test extension";
        const int after_down = page->GetViewStart().y;
        EXPECT_GT(after_down, top);
        ASSERT_TRUE(roll_wheel(w, false, 1));
        EXPECT_LT(page->GetViewStart().y, after_down);
        EXPECT_EQ(value(w), before);
    }
    EXPECT_EQ(store->integer("fileNameOptions_caseFormat"), 0);
    EXPECT_FALSE(store->is_stored("fileNameOptions_caseFormat"));
    EXPECT_FALSE(store->is_stored("fileNameOptions_extFormat"));
    EXPECT_FALSE(store->is_stored("fileNameOptions_dateFormat"));
}

// The keyboard's focus goes through every control of each page on a short
// screen, where the pages scroll to show the focused control: the page
// moves no hidden line with it, and no control narrower than it asks to be
// (each move of either is a critical message of the toolkit's, which fails
// the test). Every control keeps at least the width it asks for beside the
// page's scroll bar, so no label is cut.
TEST_F(SettingsPanel, TheFocusGoesThroughEveryControlOfAPageThatScrolls)
{
    hold_pages_to(160);
    frame->GetSizer()->SetSizeHints(frame);
    settle();
    const std::string shots = kv::desktop::testing::screenshot_folder(dir.string());
    const std::string scale = std::to_string(static_cast<int>(frame->GetContentScaleFactor()));
    for (size_t tab = 0; tab < panel->tabs()->GetPageCount(); ++tab) {
        panel->tabs()->SetSelection(tab);
        settle();
        auto* page = dynamic_cast<wxScrolledWindow*>(panel->tabs()->GetPage(tab));
        ASSERT_NE(page, nullptr);
        for (wxWindow* w : page->GetChildren()) {
            if (!w->IsShown() || !w->IsEnabled() || !w->AcceptsFocus())
                continue;
            w->SetFocus();
            settle();
        }
        for (wxWindow* w : page->GetChildren()) {
            if (w->IsShown()) {
                EXPECT_GE(w->GetSize().x, w->GetBestSize().x)
                    << "page " << tab << ": " << w->GetClassInfo()->GetClassName() << " " << w->GetLabel();
            }
        }
        kv::desktop::testing::screenshot(frame, shots + "/settings-page" + std::to_string(tab) + "-scrolled_scale" +
                                                    scale + ".png");
    }
    // The last page scrolled to its last control.
    EXPECT_GT(
        dynamic_cast<wxScrolledWindow*>(panel->tabs()->GetPage(panel->tabs()->GetPageCount() - 1))->GetViewStart().y,
        0);
}

TEST_F(SettingsPanel, WidgetsGoThroughTheHandlers)
{
    choose(C::rawProcessPopupMenu, 1);
    EXPECT_EQ(store->integer("rawOptions_rawProcessType"), 1);
    EXPECT_EQ(options.mRawProcessType, 1);

    choose(C::compressionPopup, 0); // the first item carries tag 25
    EXPECT_EQ(store->integer("dngOptions_compressionOption"), 25);
    EXPECT_EQ(options.mBitsPerSample, 8);
    EXPECT_EQ(options.mCompressionType, 4);

    choose(C::cameraProfilePopup, 3);
    EXPECT_EQ(store->integer("dngOptions_cameraProfileType"), 3);

    check(C::overwriteMakeCheckbox, true);
    EXPECT_TRUE(panel->control(C::makeText)->IsEnabled());
    type(C::makeText, "Acme");
    EXPECT_EQ(store->string("dngOptions_make"), "Acme");
    check(C::overwriteMakeCheckbox, false);
    EXPECT_FALSE(panel->control(C::makeText)->IsEnabled());
    EXPECT_EQ(shown(C::makeText), "Acme");

    type(C::fileNamePart2, "_Sequence Number");
    EXPECT_EQ(naming.mFileNamePart2, "_Sequence Number");
    EXPECT_EQ(widget<wxStaticText>(C::fileNameExampleText)->GetLabel(), "MyImageName_01.dng");

    // A number field shows the number in force at once.
    type(C::sequenceStartText, "-5");
    EXPECT_EQ(shown(C::sequenceStartText), "0");
    EXPECT_EQ(store->integer("fileNameOptions_sequenceStart"), 0);
    type(C::sequenceIncrementText, "0");
    EXPECT_EQ(shown(C::sequenceIncrementText), "1");
    EXPECT_EQ(widget<wxStaticText>(C::fileNameExampleText)->GetLabel(), "MyImageName_00.dng");

    widget<wxRadioBox>(C::saveToLocationMatrix)->SetSelection(2);
    send(panel->control(C::saveToLocationMatrix), wxEVT_RADIOBOX, 2);
    EXPECT_EQ(store->integer("saveToOptions_saveToLocation"), 2);
    EXPECT_TRUE(panel->control(C::selectSaveToFolderButton)->IsEnabled());
    EXPECT_TRUE(panel->control(C::preserveSubfoldersCheckbox)->IsEnabled());
    EXPECT_FALSE(panel->control(C::saveToSubfolderNameText)->IsEnabled());

    panel->tabs()->SetSelection(3);
    settle();
    EXPECT_EQ(store->integer("settingsTabViewItem"), 3);
}

// Real keystrokes on the number fields: what the field shows after each
// edit is the number stored, and a number the field put in by itself (after
// a clear) is replaced by the next key rather than joined to it.
TEST_F(SettingsPanel, TypingIntoTheSequenceFieldsStoresTheNumberShown)
{
    struct step {
        enum { clear, type, paste, end, left, backspace } what;
        const char* text = "";
    };
    struct row {
        C field;
        std::vector<step> steps;
        const char* shown;
    };
    const row rows[] = {
        {C::sequenceIncrementText, {{step::clear}, {step::type, "5"}}, "5"},
        {C::sequenceStartText, {{step::clear}, {step::type, "7"}}, "7"},
        {C::sequenceStartText, {{step::clear}, {step::type, "42"}}, "42"},
        {C::sequenceIncrementText, {{step::clear}, {step::type, "0"}, {step::type, "3"}}, "3"},
        {C::sequenceStartText, {{step::clear}, {step::type, "25"}, {step::end}, {step::backspace}}, "2"},
        {C::sequenceStartText, {{step::clear}, {step::paste, "12"}}, "12"},
        {C::sequenceStartText, {{step::clear}, {step::paste, "-5"}}, "0"},
        // Typed key by key, a start below 0 is 0 and a step below 1 is 1.
        {C::sequenceStartText, {{step::clear}, {step::type, "-5"}}, "0"},
        {C::sequenceStartText, {{step::clear}, {step::type, "-5"}, {step::type, "3"}}, "3"},
        {C::sequenceIncrementText, {{step::clear}, {step::type, "-3"}}, "1"},
        {C::sequenceStartText, {{step::clear}, {step::type, "0"}, {step::type, "-"}}, "0"},
        {C::sequenceIncrementText, {{step::clear}, {step::paste, "-3"}, {step::type, "4"}}, "4"},
        {C::sequenceStartText, {{step::clear}, {step::type, "9"}, {step::type, "x"}, {step::type, "1"}}, "91"},
        {C::sequenceIncrementText, {{step::end}, {step::type, "2"}}, "12"},
        // A refused character changes nothing, wherever the caret is: the
        // next digit goes where the letter would have gone.
        {C::sequenceStartText,
         {{step::clear}, {step::type, "4321"}, {step::left}, {step::type, "x"}, {step::type, "0"}},
         "43201"},
        {C::sequenceStartText, {{step::clear}, {step::type, "4321"}, {step::left}, {step::paste, "7a"}}, "4321"},
        {C::sequenceIncrementText, {{step::clear}, {step::type, "12"}, {step::left}, {step::type, " -"}}, "12"},
    };
    wxUIActionSimulator keys;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(control_info(r.field).outlet) + " -> " + r.shown);
        model->ResetFileNamingEvt();
        panel->tabs()->SetSelection(2);
        auto* field = widget<wxTextCtrl>(r.field);
        frame->Raise();
        field->SetFocus();
        settle();
        ASSERT_TRUE(field->HasFocus());
        for (const step& s : r.steps) {
            switch (s.what) {
            case step::clear:
                field->SelectAll();
                keys.Char(WXK_BACK);
                break;
            case step::type:
                keys.Text(s.text);
                break;
            case step::paste:
                if (wxTheClipboard->Open()) {
                    wxTheClipboard->SetData(new wxTextDataObject(s.text));
                    wxTheClipboard->Close();
                }
                keys.Char('v', wxMOD_CONTROL);
                break;
            case step::end:
                keys.Char(WXK_END);
                break;
            case step::left:
                keys.Char(WXK_LEFT);
                break;
            case step::backspace:
                keys.Char(WXK_BACK);
                break;
            }
            settle();
        }
        EXPECT_EQ(shown(r.field), r.shown);
        const char* key = control_info(r.field).key;
        EXPECT_EQ(store->integer(key), std::stol(r.shown));
    }
}

// The subfolder name field refuses what --set refuses: the name typed stays
// in the field, the stored one stays in force, and a line under the field
// says why and that the stored name is still used, until a good name is
// typed. The field's label stays level with the field meanwhile.
TEST_F(SettingsPanel, TheSubfolderFieldSaysWhyANameIsNotStoredAndWhichIsUsed)
{
    widget<wxRadioBox>(C::saveToLocationMatrix)->SetSelection(1);
    send(panel->control(C::saveToLocationMatrix), wxEVT_RADIOBOX, 1);
    panel->tabs()->SetSelection(3);
    settle();
    wxWindow* field = panel->control(C::saveToSubfolderNameText);
    wxWindow* label = nullptr;
    for (wxWindow* w : field->GetParent()->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(w); text && text->GetLabel() == "Subfolder name:")
            label = text;
    ASSERT_NE(label, nullptr);
    const wxPoint label_at = label->GetPosition(), field_at = field->GetPosition();
    auto middle = [](const wxWindow* w) { return w->GetPosition().y + w->GetSize().y / 2; };
    EXPECT_NEAR(middle(label), middle(field), 1);
    wxStaticText* refusal = panel->refusal(C::saveToSubfolderNameText);
    ASSERT_NE(refusal, nullptr);
    EXPECT_FALSE(refusal->IsShown());
    struct row {
        const char* typed;
        const char* in_use;
    };
    for (const row r : {row{"Exports", nullptr}, row{"../etc", "Exports"}, row{"a/b", "Exports"}, row{"Out", nullptr},
                        row{"..", "Out"}, row{"", "Out"}}) {
        SCOPED_TRACE(r.typed);
        type(C::saveToSubfolderNameText, r.typed);
        settle();
        EXPECT_EQ(shown(C::saveToSubfolderNameText), r.typed);
        EXPECT_EQ(store->string("saveToOptions_saveToSubfolderName"), r.in_use ? r.in_use : r.typed);
        EXPECT_EQ(refusal->IsShownOnScreen(), r.in_use != nullptr);
        EXPECT_EQ(label->GetPosition(), label_at);
        EXPECT_EQ(field->GetPosition(), field_at);
        if (!r.in_use)
            continue;
        // What --set says, as a sentence, and the name still used (wrapped
        // to the field).
        wxString said = refusal->GetLabel();
        said.Replace("\n", " ");
        wxString reason = set_preference_from_text(*store, "saveToOptions_saveToSubfolderName", std::string(r.typed));
        reason[0] = wxToupper(reason[0]);
        EXPECT_EQ(said, reason + ". The previous name, \"" + r.in_use + "\", stays in use.");
        EXPECT_TRUE(said.StartsWith("The subfolder name must be one folder name")) << said;
        // The line takes room of its own under the field.
        EXPECT_GE(refusal->GetPosition().y, field->GetPosition().y + field->GetSize().y);
    }
    EXPECT_EQ(panel->refusal(C::makeText), nullptr); // a field that follows a checkbox has none
}

// The open-with field takes from its chooser only a program the user can
// run, as --set does: a photo or a folder is refused, the application in
// use stays in the field, and a line under the field says why and which
// application is still used (none at first), until a program is chosen.
TEST_F(SettingsPanel, TheOpenWithFieldSaysWhyAChosenPathIsNotAProgram)
{
    const std::string photo = (dir / "DSCF0001.RAF").string(), program = (dir / "viewer").string();
    std::ofstream(photo) << "raw";
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    check(C::openWithEnabledCheckbox, true);
    panel->tabs()->SetSelection(3);
    settle();
    wxWindow* field = panel->control(C::openWithAppPathText);
    wxWindow* button = panel->control(C::selectOpenWithAppButton);
    wxStaticText* refusal = panel->refusal(C::openWithAppPathText);
    ASSERT_NE(refusal, nullptr);
    const wxPoint field_at = field->GetPosition();
    const std::string shots = kv::desktop::testing::screenshot_folder(dir.string());
    const std::string scale = std::to_string(static_cast<int>(frame->GetContentScaleFactor()));
    struct row {
        std::string chosen;
        const char* in_use; // nullptr: the chosen one is taken
        const char* shot;
    };
    const row rows[] = {{photo, "", "open-with-refused-none-set"},
                        {program, nullptr, nullptr},
                        {photo, program.c_str(), "open-with-refused-photo"},
                        {dir.string(), program.c_str(), nullptr},
                        {program, nullptr, nullptr}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.chosen);
        model->application_chosen(wxString::FromUTF8(r.chosen));
        settle();
        const std::string in_use = r.in_use ? r.in_use : r.chosen;
        EXPECT_EQ(shown(C::openWithAppPathText), wxString::FromUTF8(in_use));
        EXPECT_EQ(store->string("saveToOptions_openWithAppPath"), in_use);
        EXPECT_EQ(options.mOpenWithAppPath, wxString::FromUTF8(in_use));
        EXPECT_EQ(refusal->IsShownOnScreen(), r.in_use != nullptr);
        EXPECT_EQ(field->GetPosition(), field_at);
        if (!r.in_use)
            continue;
        // What --set says, as a sentence, and the application still used
        // (compared without the blanks and line breaks of its wrapping: a
        // path longer than the line is broken inside).
        auto squeezed = [](wxString text) {
            text.Replace("\n", "");
            text.Replace(" ", "");
            return text;
        };
        const wxString said = refusal->GetLabelText();
        wxString reason = set_preference_from_text(*store, "saveToOptions_openWithAppPath", r.chosen);
        reason[0] = wxToupper(reason[0]);
        EXPECT_EQ(squeezed(said), squeezed(reason + (*r.in_use ? ". The previous application, \"" +
                                                                     wxString::FromUTF8(r.in_use) + "\", stays in use."
                                                               : wxString(". No application is set."))))
            << said;
        EXPECT_TRUE(squeezed(said).StartsWith(
            squeezed("The open-with application must be a program you can run: " + r.chosen + " is ")))
            << said;
        // Under the field and its button, no wider than they are.
        EXPECT_GE(refusal->GetPosition().y, field->GetPosition().y + field->GetSize().y);
        EXPECT_LE(refusal->GetPosition().x + refusal->GetSize().x, button->GetPosition().x + button->GetSize().x);
        EXPECT_TRUE(kv::desktop::testing::shows_whole(*refusal));
        if (r.shot) {
            // The page scrolled to the field where the screen is too small
            // for all of it (at scale 2).
            auto* page = dynamic_cast<wxScrolledWindow*>(panel->tabs()->GetPage(3));
            ASSERT_NE(page, nullptr);
            int unit_y = 0;
            page->GetScrollPixelsPerUnit(nullptr, &unit_y);
            if (unit_y > 0)
                page->Scroll(0, page->CalcUnscrolledPosition(field->GetPosition()).y / unit_y);
            settle();
            kv::desktop::testing::screenshot(frame, shots + "/" + r.shot + "_scale" + scale + ".png");
            page->Scroll(0, 0);
            settle();
        }
    }
}

TEST_F(SettingsPanel, PathFieldsAreFilledOnlyByTheirPickers)
{
    for (C c : {C::saveToFolderPathText, C::openWithAppPathText})
        EXPECT_FALSE(widget<wxTextCtrl>(c)->IsEditable()) << control_info(c).outlet;
    // What a picker hands over shows at once, also as the tool tip.
    model->folder_chosen("/data/out");
    EXPECT_EQ(shown(C::saveToFolderPathText), "/data/out");
    EXPECT_EQ(panel->control(C::saveToFolderPathText)->GetToolTipText(), "/data/out");
    EXPECT_EQ(store->string("saveToOptions_folderPath"), "/data/out");
}

TEST_F(SettingsPanel, ResetButtonsShowTheDefaultsAgain)
{
    type(C::fileNamePart1, "X");
    choose(C::sharpeningPopupMenu, 2);
    ASSERT_NE(reset_button(2), nullptr);
    send(reset_button(2), wxEVT_BUTTON, 0); // the naming page
    settle();
    EXPECT_EQ(shown(C::fileNamePart1), "Original Name");
    EXPECT_EQ(widget<wxChoice>(C::sharpeningPopupMenu)->GetSelection(), 2);
    EXPECT_TRUE(store->is_stored("rawOptions_sharpeningLevel"));
}

} // namespace
