/*
 * Keeps one table that describes the exporter's command options, and answers the questions asked
 * of it: which entry has a given name, what that entry changes in an ExportOptions, whether it
 * becomes a check box, and how the help prints it. Applying an option finds its entry by name and
 * calls the function stored there, which checks the value, writes to the caller's options and
 * returns an error text or an empty string. The table is built once and not changed afterwards, so
 * the options passed in are the only state written.
 */
#include "CopyOptions.h"

#include "Words.h"

#include <charconv>
#include <stdexcept>

namespace exporter {

namespace {

constexpr size_t kNameColumn = 27;

// The field comes in as a pointer to member, so one function serves every plain on/off entry. It
// only ever sets the field to true, so applying a switch twice is harmless and applying it cannot
// turn it off again. The empty string returned means success.
std::string Switch(bool ExportOptions::*field, ExportOptions& options)
{
    options.*field = true;
    return {};
}

}  // namespace

// Long as the list of options is long: one entry an option, each read on its own.
const std::vector<CopyOption>& CopyOptionList()
{
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid. Fields are given by position and those left out at the end take their defaults:
    // "report" stops after its help, so its apply and window are null. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointer in CopyOption.
    static const std::vector<CopyOption> options = {
        {"output", 'o', "ARCHIVO", "nombre de la copia (con un solo VÍDEO)"},
        {"output-dir", 0, "CARPETA", "carpeta de las copias, con el nombre NOMBRE-enmascarado.EXT"},
        {"force", 'f', nullptr, "reemplaza una copia que ya exista (nunca el original)",
         [](const std::string&, ExportOptions& o) { return Switch(&ExportOptions::force, o); }},
        {"hold", 0, "N",
         "mantiene la barra de una cara perdida N fotogramas;\n"
         "0: solo las caras halladas en cada fotograma",
         [](const std::string& value, ExportOptions& o) {
             int frames = -1;
             const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), frames);
             // The whole text must be a number: "12x" stops before the end, an empty value is an
             // error, and "-5" parses but is below 0. Passing here is not enough for every video:
             // HoldFor also refuses a hold above MaxHold, which is 54 for 1920x1080 (350e6 /
             // 6220800 gives 56, less 2).
             if (error != std::errc() || end != value.data() + value.size() || frames < 0 || frames > 1000)
                 return std::string("--hold espera un número de fotogramas entre 0 y 1000");
             // Zero is a real choice, no holding at all; HoldFor takes the default only for a
             // negative hold.
             o.hold = frames;
             return std::string();
         },
         "Mantener la barra cuando el detector pierde una cara un momento (0,2 s)", "0"},
        {"cubrir", 0, "ojos|cara",
         "qué se tapa de cada cara: los ojos, con una barra (por\n"
         "omisión), o la cara entera, con un óvalo negro y margen",
         [](const std::string& value, ExportOptions& o) {
             if (value != "ojos" && value != "cara")
                 return "--cubrir espera «ojos» o «cara», no «" + Printable(value) + "»";
             // Only the two accepted words get this far, so anything but "cara" is "ojos".
             o.cover = value == "cara" ? Cover::Face : Cover::Eyes;
             return std::string();
         },
         "la &cara entera"},
        {"rapido", 0, nullptr,
         "el modelo mira cada fotograma reducido a 640 de ancho:\n"
         "lo más rápido, pero no halla las caras de menos de unos\n"
         "25 píxeles de ancho en el original",
         [](const std::string&, ExportOptions& o) {
             // Writes the same field as "como-salida", so if both are applied the later one wins.
             o.finders = Finders::QuickModel;
             return std::string();
         },
         "&Rápido: una mirada más somera (varias veces más rápido; no halla las caras de menos de unos 25 píxeles)"},
        {"como-salida", 0, nullptr,
         "además del modelo, el detector de la ventana \"Salida\"\n"
         "de Velmora: cada barra de \"Salida\" está en la copia,\n"
         "píxel a píxel; varias veces más lento, y ese detector\n"
         "toma a veces por caras formas que no lo son",
         [](const std::string&, ExportOptions& o) {
             o.finders = Finders::CascadeAndModel;
             return std::string();
         },
         "&Barras como en «Salida» (además del modelo, el detector de la ventana «Salida», píxel a píxel; mucho más "
         "lento)"},
        {"partial", 0, nullptr,
         "copia lo que se puede leer de un vídeo incompleto o dañado\n"
         "(sin la opción, no se copia y se dice por qué)",
         [](const std::string&, ExportOptions& o) { return Switch(&ExportOptions::partial, o); }},
        {"keep-metadata", 0, nullptr,
         "copia los metadatos del original tal como están\n"
         "(lugar, fechas, nombres, aparato)",
         [](const std::string&, ExportOptions& o) { return Switch(&ExportOptions::keepMetadata, o); },
         "Conservar los metadatos del original (lugar, fechas, nombres, aparato)"},
        {"sin-sonido", 0, nullptr,
         "deja el sonido fuera de la copia (una voz puede decir\n"
         "quién habla tanto como una cara)",
         [](const std::string&, ExportOptions& o) { return Switch(&ExportOptions::dropSound, o); },
         "Sin &sonido (una voz puede decir quién habla)"},
        {"subtitulos", 0, nullptr, "copia las pistas de subtítulos tal como están",
         [](const std::string&, ExportOptions& o) { return Switch(&ExportOptions::keepSubtitles, o); }},
        {"lossless", 0, nullptr,
         "vídeo sin pérdida (FFV1, o Ut Video en cuadros de más de\n"
         "dos full HD, como el 4K; en .mkv o .avi: la copia de un\n"
         "NOMBRE.mp4 es NOMBRE-enmascarado.mkv)",
         [](const std::string&, ExportOptions& o) { return Switch(&ExportOptions::lossless, o); },
         "Vídeo sin pérdida (FFV1 o, en 4K, Ut Video; en un archivo .mkv)"},
        {"report", 0, "ARCHIVO",
         "escribe en ARCHIVO (CSV) una línea por barra escrita:\n"
         "copia, fotograma, segundos, x, y, ancho, alto (el\n"
         "rectángulo que rodea lo tapado), origen (detectada o\n"
         "mantenida), detector (modelo; modelo-seguida, una cara\n"
         "dudosa tomada porque sigue a otra; o cascada, el detector\n"
         "de \"Salida\") y forma (barra o cara)"},
        {"caras", 0, "ARCHIVO",
         "escribe en ARCHIVO (CSV) cada cara tapada, una línea por\n"
         "cara y fotograma: pista (un número por cara seguida),\n"
         "fotograma, x, y, ancho, alto (su recuadro en la imagen\n"
         "tal como se ve), tapar (1) y lo que hace falta para\n"
         "taparla igual (segundos, ojos, detector, girada, hallada)"},
        {"usar-caras", 0, "ARCHIVO",
         "tapa las caras de ARCHIVO (uno de --caras, revisado) y\n"
         "nada más, sin buscarlas: tapar 0 deja ver esa cara; una\n"
         "línea añadida con solo pista, fotograma, x, y, ancho, alto\n"
         "y tapar 1 tapa la cara de ese recuadro"},
        {"quiet", 'q', nullptr, "sin progreso ni resumen; solo los errores"},
        {"help", 'h', nullptr, "muestra esta ayuda"},
        {"version", 'V', nullptr, "muestra la versión"},
    };
    return options;
}

bool IsWindowBox(const CopyOption& option)
{
    // A value without windowOff cannot be a box, since a tick could not say which value to apply:
    // "hold" passes through its "0", "cubrir" does not. "force" fails for having no label.
    return option.window && option.apply && (!option.value || option.windowOff);
}

const CopyOption& Option(const std::string& name)
{
    // Compares the text exactly, with long names only: "hold" is found, "--hold" and "f" are not.
    for (const CopyOption& option : CopyOptionList()) {
        if (name == option.name)
            return option;
    }
    throw std::out_of_range("no option --" + name);
}

std::string Apply(const std::string& name, const std::string& value, ExportOptions& options)
{
    const CopyOption& option = Option(name);
    // An entry without apply also gives an empty string, so the result does not tell "applied"
    // from "nothing to apply"; the caller has to handle options such as "output" itself. An
    // unknown name has already thrown, with the options untouched.
    return option.apply ? option.apply(value, options) : std::string();
}

std::string OptionsHelp()
{
    std::string help;
    for (const CopyOption& option : CopyOptionList()) {
        // Both forms are eight characters long, so the long names line up whether or not there is
        // a short one.
        std::string names = option.shortName ? std::string("  -") + option.shortName + ", --" : std::string("      --");
        names += option.name;
        if (option.value)
            names += std::string(" ") + option.value;
        // Pads to the column but always leaves at least one space: "output-dir" with its value
        // takes 26 characters and gets one, while a longer name would push its help to the right
        // rather than be cut.
        names.resize(std::max(kNameColumn, names.size() + 1), ' ');
        std::string lines = option.help;
        // Indents each further help line to the column. The search resumes after the spaces just
        // inserted, a position that is at most the end of the string.
        for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1 + kNameColumn))
            lines.insert(at + 1, kNameColumn, ' ');
        help += names + lines + "\n";
    }
    return help;
}

}  // namespace exporter
