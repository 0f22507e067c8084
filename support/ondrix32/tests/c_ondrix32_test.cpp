#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMovie>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "platform/components/components.h"
#include "support/ondrix32/ondrix32.h"
#include "testing/temp_dir.h"

namespace korvel::ondrix32 {
namespace {

// A two-frame animated GIF of one pixel, 10 hundredths of a second a frame, looping.
const unsigned char kClip[] = {'G',  'I',  'F',  '8', '9',  'a',  1,    0,   1,    0,    0x80, 0,   0,   0xFF, 0xFF,
                               0xFF, 0,    0,    0,   0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C', 'A', 'P',  'E',
                               '2',  '.',  '0',  3,   1,    0,    0,    0,   0x21, 0xF9, 4,    0,   10,  0,    0,
                               0,    0x2C, 0,    0,   0,    0,    1,    0,   1,    0,    0,    2,   2,   0x44, 1,
                               0,    0x21, 0xF9, 4,   0,    10,   0,    0,   0,    0x2C, 0,    0,   0,   0,    1,
                               0,    1,    0,    0,   2,    2,    0x4C, 1,   0,    0x3B};

// One application for the whole test binary, never destroyed (Qt's own statics would
// otherwise be torn down under it at exit).
QApplication& app() {
    static int argc = 1;
    static char name[] = "ondrix32_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *qApp;
}

// The class created by name from the built library, as the progress window creates it, and a
// parent window of the progress window's size.
class AnimacionTest : public ::testing::Test {
protected:
    QApplication& aplicacion = app();
    korvel::testing::TempDir dir;
    std::string clip = (dir / "filecopy.avi").string();
    QWidget padre;
    std::unique_ptr<Component> object;
    Animacion* anim = nullptr;

    void SetUp() override {
        std::ofstream(clip, std::ios::binary).write(reinterpret_cast<const char*>(kClip), sizeof kClip);
        set_component_registry(dir / "Componentes.reg");
        register_component("Ondrix32.cOndrix32", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libOndrix32.so");
        object = create_object("Ondrix32.cOndrix32");
        anim = dynamic_cast<Animacion*>(object.get());
        ASSERT_NE(anim, nullptr);
        padre.resize(420, 300);
        padre.show();
    }
    void TearDown() override { set_component_registry({}); }

    QList<QLabel*> ventanas() { return padre.findChildren<QLabel*>("cOndrix32"); }
};

TEST_F(AnimacionTest, stop_and_destroy_before_create_do_nothing) {
    anim->AnimateStop();
    anim->AnimatePlay();
    anim->AutoPlay();
    anim->Destroy();
    anim->Destroy();
    EXPECT_TRUE(ventanas().isEmpty());
}

TEST_F(AnimacionTest, the_clip_plays_in_a_child_window_until_stopped_and_plays_again) {
    anim->Create(&padre, clip, 45, 0, 330, 60);
    ASSERT_EQ(ventanas().size(), 1);
    QLabel* v = ventanas().front();
    EXPECT_EQ(v->geometry(), QRect(45, 0, 330, 60));
    EXPECT_TRUE(v->isVisible());
    ASSERT_NE(v->movie(), nullptr);
    EXPECT_EQ(v->movie()->state(), QMovie::Running);
    EXPECT_EQ(v->movie()->frameCount(), 2);

    anim->AnimateStop();
    EXPECT_NE(v->movie()->state(), QMovie::Running);
    anim->AnimatePlay();
    EXPECT_EQ(v->movie()->state(), QMovie::Running);
    anim->AnimatePlay();
    EXPECT_EQ(v->movie()->state(), QMovie::Running);

    anim->Destroy();
    EXPECT_TRUE(ventanas().isEmpty());
    anim->AnimatePlay();  // the window is gone: nothing to play
    anim->Destroy();
}

TEST_F(AnimacionTest, a_clip_that_plays_once_starts_over_until_stopped) {
    // The same clip without its looping extension (bytes 19 to 37).
    std::string una_vez(reinterpret_cast<const char*>(kClip), sizeof kClip);
    una_vez.erase(19, 19);
    const std::string ruta = (dir / "una_vez.avi").string();
    std::ofstream(ruta, std::ios::binary) << una_vez;
    anim->Create(&padre, ruta, 0, 0, 10, 10);
    QMovie* movie = ventanas().front()->movie();
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->loopCount(), 0);
    int vueltas = 0, anterior = -1;
    QObject::connect(movie, &QMovie::frameChanged, [&](int frame) {
        if (frame < anterior) ++vueltas;
        anterior = frame;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return vueltas >= 2; }, 5000));
    EXPECT_EQ(movie->state(), QMovie::Running);
}

TEST_F(AnimacionTest, a_missing_or_unreadable_clip_leaves_an_empty_window_of_the_given_size) {
    const std::string texto = (dir / "texto.avi").string();
    std::ofstream(texto) << "no es un clip";
    for (const std::string& ruta : {(dir / "falta.avi").string(), texto}) {
        anim->Create(&padre, ruta, 10, 20, 100, 50);
        ASSERT_EQ(ventanas().size(), 1) << ruta;
        EXPECT_EQ(ventanas().front()->geometry(), QRect(10, 20, 100, 50));
        EXPECT_TRUE(ventanas().front()->isVisible());
        EXPECT_EQ(ventanas().front()->movie(), nullptr);
        anim->AnimatePlay();
        anim->AnimateStop();
        anim->Destroy();
        EXPECT_TRUE(ventanas().isEmpty()) << ruta;
    }
}

TEST_F(AnimacionTest, a_second_create_forgets_the_first_window_which_stays_with_its_parent) {
    anim->Create(&padre, clip, 45, 0, 330, 60);
    anim->Create(&padre, clip, 45, 70, 330, 60);
    ASSERT_EQ(ventanas().size(), 2);
    anim->Destroy();
    ASSERT_EQ(ventanas().size(), 1);
    EXPECT_EQ(ventanas().front()->y(), 0);
}

TEST_F(AnimacionTest, a_window_destroyed_with_its_parent_is_not_touched_again) {
    auto* otro = new QWidget;
    anim->Create(otro, clip, 0, 0, 50, 50);
    delete otro;
    anim->AnimateStop();
    anim->AnimatePlay();
    anim->Destroy();
    anim->Create(nullptr, clip, 0, 0, 50, 50);  // no parent: no window
    anim->Destroy();
}

}  // namespace
}  // namespace korvel::ondrix32
