#pragma once
// Shared by the FunKorvel tests: the library's classes created by class name from the built
// library, as outside callers create them, and the first byte of a database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/components/components.h"
#include "testing/temp_dir.h"

namespace korvel::funkorvel {

template <class Interface>
class ObjetoFunKorvel : public ::testing::Test {
protected:
    korvel::testing::TempDir dir;
    std::string carpeta = dir.path().string() + "/";
    std::unique_ptr<Component> object;
    Interface* obj = nullptr;

    void crea(const std::string& clase) {
        set_component_registry(dir / "Componentes.reg");
        register_component("FunKorvel." + clase, std::filesystem::path(KORVEL_RUNTIME_DIR) / "libFunKorvel.so");
        object = create_object("FunKorvel." + clase);
        obj = dynamic_cast<Interface*>(object.get());
        ASSERT_NE(obj, nullptr);
    }
    void TearDown() override { set_component_registry({}); }
};

inline char primer_byte(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    char c = 0;
    f.get(c);
    return c;
}

}  // namespace korvel::funkorvel
