// Builds the installation files that are not data tables: the user manual as a PDF, written
// from its Markdown source, and the file-copy clip that the progress window plays (an animated
// GIF under the ".avi" name the program looks for).
//   recursos <manual.md> <installation folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_names.h"

namespace {

// The clip's colours; index 0 is the background.
constexpr std::array<QRgb, 8> kPaleta{0xffffffff, 0xff202020, 0xffe8b830, 0xffb08010,
                                      0xff3060c0, 0xffd0d0d0, 0xff808080, 0xffffffff};

int indice(QRgb c) {
    int mejor = 0, distancia = 1 << 30;
    for (int i = 0; i < static_cast<int>(kPaleta.size()); ++i) {
        const int dr = qRed(c) - qRed(kPaleta[i]), dg = qGreen(c) - qGreen(kPaleta[i]),
                  db = qBlue(c) - qBlue(kPaleta[i]);
        const int d = dr * dr + dg * dg + db * db;
        if (d < distancia) distancia = d, mejor = i;
    }
    return mejor;
}

void palabra(std::string& s, int v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

// One frame's pixels as GIF image data: 3-bit colours in 4-bit codes, with a clear code every
// five pixels so that the code width never grows (valid LZW without a string table).
std::string datos_lzw(const QImage& cuadro) {
    constexpr int kLimpia = 8, kFin = 9, kAncho = 4;
    std::string salida(1, static_cast<char>(3));
    std::string bloque;
    uint32_t acumulado = 0;
    int bits = 0;
    auto emite = [&](int codigo) {
        acumulado |= static_cast<uint32_t>(codigo) << bits;
        bits += kAncho;
        while (bits >= 8) {
            bloque += static_cast<char>(acumulado & 0xff);
            acumulado >>= 8;
            bits -= 8;
            if (bloque.size() == 255) {
                salida += static_cast<char>(255);
                salida += bloque;
                bloque.clear();
            }
        }
    };
    int desde_limpia = 5;
    for (int y = 0; y < cuadro.height(); ++y)
        for (int x = 0; x < cuadro.width(); ++x) {
            if (desde_limpia == 5) {
                emite(kLimpia);
                desde_limpia = 0;
            }
            emite(indice(cuadro.pixel(x, y)));
            ++desde_limpia;
        }
    emite(kFin);
    if (bits > 0) bloque += static_cast<char>(acumulado & 0xff);
    if (!bloque.empty()) {
        salida += static_cast<char>(bloque.size());
        salida += bloque;
    }
    salida += '\0';
    return salida;
}

void carpeta(QPainter& p, int x) {
    p.setPen(QColor(kPaleta[3]));
    p.setBrush(QColor(kPaleta[2]));
    p.drawRect(x, 22, 56, 32);
    p.drawRect(x, 16, 22, 6);
}

// A page travels in an arc from the left folder to the right one.
QImage cuadro(int n, int total) {
    QImage img(330, 60, QImage::Format_RGB32);
    img.fill(kPaleta[0]);
    QPainter p(&img);
    carpeta(p, 24);
    carpeta(p, 250);
    const double t = static_cast<double>(n) / total;
    const int x = 60 + static_cast<int>(t * 190);
    const int y = 30 - static_cast<int>(24 * 4 * t * (1 - t));
    p.setPen(QColor(kPaleta[1]));
    p.setBrush(QColor(kPaleta[5]));
    p.drawRect(x, y, 18, 22);
    p.setPen(QColor(kPaleta[4]));
    for (int l = 0; l < 3; ++l) p.drawLine(x + 4, y + 6 + 5 * l, x + 14, y + 6 + 5 * l);
    return img;
}

bool escribe(const QString& ruta, const std::string& bytes) {
    QFile f(ruta + ".tmp");
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return false;
    f.close();
    QFile::remove(ruta);
    return QFile::rename(ruta + ".tmp", ruta);
}

bool animacion(const QString& ruta) {
    constexpr int kCuadros = 12;
    std::string gif = "GIF89a";
    palabra(gif, 330);
    palabra(gif, 60);
    gif += static_cast<char>(0xf2);  // global colour table of 8 entries
    gif += '\0';
    gif += '\0';
    for (QRgb c : kPaleta) {
        gif += static_cast<char>(qRed(c));
        gif += static_cast<char>(qGreen(c));
        gif += static_cast<char>(qBlue(c));
    }
    gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    for (int n = 0; n < kCuadros; ++n) {
        gif += std::string("\x21\xf9\x04\x04", 4);
        palabra(gif, 8);  // 80 ms a frame
        gif += std::string("\x00\x00", 2);
        gif += ',';
        palabra(gif, 0);
        palabra(gif, 0);
        palabra(gif, 330);
        palabra(gif, 60);
        gif += '\0';
        gif += datos_lzw(cuadro(n, kCuadros));
    }
    gif += ';';
    return escribe(ruta, gif);
}

bool manual(const QString& fuente, const QString& ruta) {
    QFile f(fuente);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QTextDocument doc;
    doc.setMarkdown(QString::fromUtf8(f.readAll()));
    QPdfWriter pdf(ruta + ".tmp");
    pdf.setTitle("KORVEL 2008 - Manual del usuario");
    pdf.setCreator("KORVEL");
    pdf.setPageSize(QPageSize(QPageSize::Letter));
    pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    doc.print(&pdf);
    QFile::remove(ruta);
    return QFile::rename(ruta + ".tmp", ruta);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: recursos <manual.md> <carpeta de instalación>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString destino = QString::fromLocal8Bit(argv[2]);
    const auto en_destino = [&](std::string_view nombre) {
        return destino + "/" + QString::fromUtf8(nombre.data(), static_cast<qsizetype>(nombre.size()));
    };
    if (!QDir().mkpath(en_destino(korvel::common::kCarpetaManual)) ||
        !QDir().mkpath(en_destino(korvel::common::kCarpetaImagenes)))
        return 1;
    if (!manual(QString::fromLocal8Bit(argv[1]), en_destino(korvel::common::kManualUsuario))) {
        std::fprintf(stderr, "recursos: no se pudo escribir el manual\n");
        return 1;
    }
    if (!animacion(en_destino(korvel::common::kAnimacionCopia))) {
        std::fprintf(stderr, "recursos: no se pudo escribir la animación\n");
        return 1;
    }
    return 0;
}
