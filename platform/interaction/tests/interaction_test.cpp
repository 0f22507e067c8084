#include "platform/interaction/interaction.h"

#include <gtest/gtest.h>

#include <gtest/gtest-spi.h>

#include "platform/interaction/scripted_interaction.h"

using namespace korvel;

TEST(Interaction, styles_split_into_buttons_icon_and_default_answer) {
    struct Case {
        int style;
        std::vector<int16_t> answers;
        MsgIcon icon;
        int16_t default_answer;
    };
    // Each style is a sum of a button set, an optional icon and an optional default button;
    // vbDefaultButton3 on the two-button vbYesNo falls back to the first button, vbYes, while
    // vbDefaultButton2 picks the second.
    const Case cases[] = {
        {vbOKOnly, {vbOK}, MsgIcon::None, vbOK},
        {vbOKOnly + vbCritical, {vbOK}, MsgIcon::Critical, vbOK},
        {vbOKCancel + vbInformation, {vbOK, vbCancel}, MsgIcon::Information, vbOK},
        {vbAbortRetryIgnore + vbDefaultButton3, {vbAbort, vbRetry, vbIgnore}, MsgIcon::None, vbIgnore},
        {vbYesNoCancel + vbExclamation + vbDefaultButton2, {vbYes, vbNo, vbCancel}, MsgIcon::Exclamation, vbNo},
        {vbYesNo + vbQuestion + vbDefaultButton2, {vbYes, vbNo}, MsgIcon::Question, vbNo},
        {vbYesNo + vbDefaultButton3, {vbYes, vbNo}, MsgIcon::None, vbYes},
        {vbRetryCancel + vbCritical, {vbRetry, vbCancel}, MsgIcon::Critical, vbRetry},
    };
    for (const auto& c : cases) {
        // Streaming c.style tags a failure with the case that caused it.
        EXPECT_EQ(answers_of(c.style), c.answers) << c.style;
        EXPECT_EQ(icon_of(c.style), c.icon) << c.style;
        EXPECT_EQ(default_answer_of(c.style), c.default_answer) << c.style;
    }
}

TEST(Interaction, boxes_without_an_installed_set_are_a_programming_error) {
    // With nothing installed, both boxes are expected to throw std::logic_error rather than show
    // anything.
    EXPECT_THROW(MsgBox("hola"), std::logic_error);
    EXPECT_THROW(InputBox("hola"), std::logic_error);
    // Changing the pointer is the one call expected to be harmless without an installed set.
    EXPECT_NO_THROW(set_mouse_pointer(MousePointer::Hourglass));
}

TEST(ScriptedInteraction, answers_in_order_and_records_title_and_icon) {
    {
        test_support::ScriptedInteraction user("Korvel 2008");
        user.answer_message(vbNo, "Desea salir")
            .answer_input("secreta")
            .answer_open_file("/tmp/a.xls")
            .answer_save_file("");
        EXPECT_EQ(MsgBox("¿Desea salir?", vbYesNo + vbQuestion), vbNo);
        EXPECT_EQ(InputBox("Please Enter The Password!"), "secreta");
        EXPECT_EQ(user.open_file({"Abrir", "Excel (*.xls)|*.xls", 1, "", ""}), "/tmp/a.xls");
        EXPECT_EQ(user.save_file({"Guardar", "", 1, "", ""}), "") << "a cancelled dialog is no file";
        // One record per box in showing order: message, input, open file, save file.
        ASSERT_EQ(user.boxes().size(), 4u);
        EXPECT_EQ(user.boxes()[0].title, "Korvel 2008");
        EXPECT_EQ(user.boxes()[0].icon, MsgIcon::Question);
        EXPECT_EQ(user.boxes()[1].kind, test_support::BoxKind::Input);
        EXPECT_EQ(user.boxes()[2].filter, "Excel (*.xls)|*.xls");
        // Every scripted answer was used, so nothing is left over when user ends.
        EXPECT_EQ(user.pending(), 0u);
    }
}

TEST(ScriptedInteraction, an_unexpected_box_fails_the_test_and_shows_its_text) {
    // EXPECT_NONFATAL_FAILURE passes only when its block produces exactly one nonfatal failure
    // containing the given text; each block builds its own ScriptedInteraction, so its destruction
    // falls inside the check.
    EXPECT_NONFATAL_FAILURE(
        {
            test_support::ScriptedInteraction user;
            EXPECT_EQ(MsgBox("Error al generar el archivo de excel", vbOKCancel + vbDefaultButton2, "T"), vbCancel)
                << "an unexpected box answers with its default button";
        },
        "Error al generar el archivo de excel");
    // The script expects an input box, but a message box is shown first.
    EXPECT_NONFATAL_FAILURE(
        {
            test_support::ScriptedInteraction user;
            user.answer_input("x");
            MsgBox("Otra pregunta", vbYesNo, "T");
            user.answer_message(vbYes);  // leave the queue consistent
            (void)InputBox("p");
            (void)MsgBox("q", vbYesNo, "T");
        },
        "the script expected a input box");
    // The queued vbOK is never consumed, so the failure comes as user is destroyed at the end of
    // the block.
    EXPECT_NONFATAL_FAILURE(
        {
            test_support::ScriptedInteraction user;
            user.answer_message(vbOK);
        },
        "was never shown");
    // vbYes is scripted for an OK-only box, whose only button is vbOK.
    EXPECT_NONFATAL_FAILURE(
        {
            test_support::ScriptedInteraction user;
            user.answer_message(vbYes);
            MsgBox("Solo aceptar", vbOKOnly, "T");
        },
        "is not a button");
}

TEST(ScriptedInteraction, installs_itself_only_for_its_lifetime) {
    {
        test_support::ScriptedInteraction outer;
        {
            test_support::ScriptedInteraction inner;
            // While inner lives it replaces outer as the installed message boxes.
            EXPECT_EQ(interaction().messages, static_cast<MessageBoxes*>(&inner));
        }
        // Ending inner puts outer back rather than clearing the slot.
        EXPECT_EQ(interaction().messages, static_cast<MessageBoxes*>(&outer));
    }
    // With both gone, nothing is installed again.
    EXPECT_EQ(interaction().messages, nullptr);
}

TEST(ScriptedInteraction, modal_windows_run_their_script_and_busy_pointer_restores) {
    // A bare window whose name is all that when_shown matches on.
    struct Window final : HostedWindow {
        std::string name() const override { return "FrmAbrir"; }
    } window;
    test_support::ScriptedInteraction user;
    std::string chosen;
    // The callback runs when a window named "FrmAbrir" is shown, and stands in for what the user
    // would do in it.
    user.when_shown("FrmAbrir", [&](HostedWindow&) { chosen = "01/home/u/Dict.xls"; });
    interaction().windows->show(window, ShowMode::Modal);
    EXPECT_EQ(chosen, "01/home/u/Dict.xls");
    EXPECT_TRUE(user.windows_open.empty()) << "a modal showing ends hidden";
    // A modeless showing stays in windows_open after show returns.
    interaction().windows->show(window, ShowMode::Modeless);
    EXPECT_EQ(user.windows_open, (std::vector<std::string>{"FrmAbrir"}));
    try {
        // The throw checks that BusyPointer puts the pointer back to Default while the stack
        // unwinds, not only on a normal exit.
        BusyPointer busy;
        EXPECT_EQ(user.pointer, MousePointer::Hourglass);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(user.pointer, MousePointer::Default);
}
