// velmora-export: writes a copy of each video given with the eyes of every face hidden.
#include "EyeBarMasker.h"
#include "CopyOptions.h"
#include "Export.h"
#include "FaceList.h"
#include "FaceModel.h"
#include "Media.h"
#include "Words.h"
#include "Outcome.h"
#include "OutputFile.h"
#include "Progress.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "velmora-export";

// Every message of the program goes to stderr with its name in front, so that stdout carries
// nothing but the help and the version.
void Say(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// Within a catch block: what went wrong with `file` (or the file the failure names), and the
// option that does what can be done about it.
void SayFailure(const std::string& file)
{
    const exporter::Failure failure = exporter::CurrentFailure(file);
    Say(exporter::Printable(failure.file) + ": " + exporter::CommandReason(failure));
}

// The command line as the shell gave it, bytes and all: Qt reads it as text and loses what is not
// UTF-8 (a Latin-1 name from an old disk), but the file system holds names as bytes.
struct RawArguments {
    // In the order given. main matches them one by one with Qt's positional arguments, so an entry
    // too many or too few here makes it set the whole list aside.
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // by the option's long name
};
RawArguments ReadRaw(int argc, char* argv[])
{
    std::map<std::string, std::string> takesValue;
    for (const exporter::CopyOption& option : exporter::CopyOptionList()) {
        if (!option.value)
            continue;
        takesValue[std::string("--") + option.name] = option.name;
        if (option.shortName)
            takesValue[std::string("-") + option.shortName] = option.name;
    }
    RawArguments raw;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i)
                raw.positional.push_back(argv[i]);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            raw.positional.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto value = takesValue.find(name);
        if (value == takesValue.end()) {
            if (arg.rfind("-o", 0) == 0 && arg.rfind("--", 0) != 0)
                raw.values["output"] = arg.substr(2);  // -oNAME
            continue;
        }
        if (equals != std::string::npos)
            raw.values[value->second] = arg.substr(equals + 1);
        else if (i + 1 < argc)
            raw.values[value->second] = argv[++i];
    }
    return raw;
}

// The report of the bars written: one CSV line a bar. A copy's lines wait in a scratch file and
// join the report only once the copy is complete, so that the report tells what the copies hold;
// the report itself takes its name at the end, as a copy does.
class Report {
public:
    // Opens the temporary file at once, so that a report that cannot be written is known before
    // any video is encoded. If the constructor throws, the destructor does not run, but there is
    // no open stream to close then.
    Report(const std::string& path, bool force) : path_(path), force_(force), file_(path)
    {
        out_ = std::fopen(file_.Path().c_str(), "w");
        if (!out_)
            throw exporter::ExportError("no se puede escribir", path);
        // Ten columns: Keep writes the first, the copy's name, and Add the other nine. A column
        // added here needs its field in Add, in the same place.
        std::fputs("copia,fotograma,segundos,x,y,ancho,alto,origen,detector,forma\n", out_);
    }
    // Closes what an early end leaves open. Drop and Finish set their pointers to null after
    // closing, so nothing is closed twice. The report takes its name in Finish, never here.
    ~Report()
    {
        if (out_)
            std::fclose(out_);
        if (scratch_)
            std::fclose(scratch_);
    }

    void Begin()
    {
        scratch_ = std::tmpfile();
        if (!scratch_)
            throw exporter::ExportError("no se puede escribir", path_);
    }
    void Add(const exporter::BarRecord& record)
    {
        if (!record.covered)
            return;
        // Numbers as a program reads them, whatever the user's locale says of decimal commas.
        std::fprintf(scratch_, "%lld,%s,%d,%d,%d,%d,%s,%s,%s\n", static_cast<long long>(record.frame),
                     exporter::SecondsText(record.seconds).c_str(), record.bar.x, record.bar.y, record.bar.width, record.bar.height,
                     record.found ? "detectada" : "mantenida",
                     record.by == faces::Detector::Cascade ? "cascada" : record.weak ? "modelo-seguida" : "modelo",
                     record.cover == faces::Cover::Eyes ? "barra" : "cara");
    }
    // The copy is complete, under the name it was given at the end: its lines join the report.
    void Keep(const std::string& copy)
    {
        const std::string field = Field(copy) + ",";
        std::rewind(scratch_);
        char line[512];  // the fields after the copy's name are a few numbers and words
        while (std::fgets(line, sizeof line, scratch_)) {
            std::fputs(field.c_str(), out_);
            std::fputs(line, out_);
        }
        Drop();
    }
    void Drop()
    {
        if (scratch_)
            std::fclose(scratch_);
        scratch_ = nullptr;
    }
    void Finish()
    {
        const bool written = std::fflush(out_) == 0 && !std::ferror(out_);
        std::fclose(out_);
        out_ = nullptr;
        if (!written)
            throw exporter::ExportError("no se puede escribir", path_);
        file_.MoveTo(path_, force_);
    }

private:
    // A CSV field: quoted where the name holds a comma, a quote or a line break.
    static std::string Field(const std::string& text)
    {
        if (text.find_first_of(",\"\r\n") == std::string::npos)
            return text;
        // Inside quotes a quote is written twice, as CSV readers expect: a"b.mp4 becomes
        // "a""b.mp4". Commas and line breaks need no more than the quotes around them.
        std::string quoted = "\"";
        for (const char c : text)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    }

    // The name the report will have, and the one errors show, rather than that of the temporary
    // file in use until then.
    std::string path_;
    bool force_;
    exporter::TemporaryFile file_;
    std::FILE* out_ = nullptr;
    // Null except between Begin and the Keep or Drop that ends the copy.
    std::FILE* scratch_ = nullptr;
};

const char* const kHelpBeforeOptions =
    "Uso: velmora-export [OPCIONES] VÍDEO...\n"
    "Escribe una copia de cada VÍDEO con una barra negra sobre los ojos de cada cara.\n"
    "Busca las caras con un modelo de caras que mira cada fotograma a tamaño completo\n"
    "(hasta 1920 de ancho): halla caras de frente, de perfil, giradas, inclinadas,\n"
    "tumbadas, a medias fuera del cuadro y pequeñas, desde unos 12 píxeles de ancho,\n"
    "con una barra a lo largo de la línea de sus ojos.\n"
    "\n"
    "Cuando el modelo pierde una cara durante unos fotogramas, la barra la sigue: donde\n"
    "estaba, adonde la lleva su movimiento y adonde la imagen muestra que va (o, si un\n"
    "golpe de la cámara la emborrona, adonde la lleva el movimiento de la cámara); entre\n"
    "dos fotogramas en que la encuentra, por su camino, y si más de una cara puede ser\n"
    "ella, por el de cada una. Antes de encontrarla por primera vez, queda donde aparece.\n"
    "Por omisión se mantiene 0,2 s (5 fotogramas a 25 por segundo), para que ningún\n"
    "fotograma suelto deje ver los ojos. Una cara dudosa (borrosa, girada) se toma solo si\n"
    "sigue a una cara ya hallada. Solo se mantiene lo hallado en dos fotogramas por lo\n"
    "menos: lo que aparece en uno solo se tapa en ese fotograma y nada más. Un cambio de\n"
    "plano termina toda barra mantenida: nada de un plano pasa al otro.\n"
    "\n"
    "La copia conserva el tipo de archivo, el tamaño, la velocidad, los tiempos y el giro\n"
    "del original, y copia sin cambios su sonido. No lleva ningún metadato que identifique\n"
    "a nadie: ni lugar (GPS), ni fechas, ni título, comentario, autor, marca, modelo o\n"
    "programa; solo el idioma de cada pista. Tampoco los subtítulos, que pueden llevarlos\n"
    "(los drones y las cámaras de coche escriben en ellos posición, hora y número de serie),\n"
    "ni otras pistas de vídeo (una segunda cámara, que mostraría las caras).\n"
    "Sin -o ni --output-dir, la copia de NOMBRE.EXT se llama NOMBRE-enmascarado.EXT y queda\n"
    "junto al original.\n"
    "\n"
    "Opciones:\n";

const char* const kHelpAfterOptions =
    "\n"
    "Nada se escribe con el nombre de la copia hasta que está completa: un error, Ctrl+C,\n"
    "SIGTERM o cerrar el terminal (SIGHUP) no dejan ningún archivo. Nunca se escribe en\n"
    "el original. Dos vídeos que darían la misma copia reciben nombres distintos.\n"
    "En un terminal se ve una barra de progreso por archivo; si no, una línea por archivo.\n"
    "\n"
    "Estado de salida: 0 si se copiaron todos los vídeos, 1 si alguno falló,\n"
    "2 si las opciones no son válidas, 129, 130 o 143 si se interrumpió.\n";

// The command as given: the videos, their copies' names, how the copies are made, and the values
// of the options given that are the command's own (names as the file system holds them).
struct Command {
    std::vector<std::string> inputs, outputs;
    exporter::ExportOptions options;
    std::map<std::string, std::string> given;  // by the option's long name; "" for a switch
    bool Has(const std::string& option) const { return given.count(option) > 0; }
    const std::string& Value(const std::string& option) const { return given.at(option); }
};

int Usage(const std::string& text)
{
    Say(text);
    std::fprintf(stderr, "Pruebe «%s --help» para más información.\n", kProgram);
    return 2;
}

// Whether the options given go together, and with the videos given; the exit status where not.
std::optional<int> CheckTogether(const Command& command)
{
    if (command.Has("output-dir")) {
        std::error_code error;
        const std::string& folder = command.Value("output-dir");
        if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
            return Usage("--output-dir " + exporter::Printable(folder) + " no es una carpeta");
    }
    if (command.inputs.empty())
        return Usage("falta el vídeo que copiar");
    if (command.Has("output") && command.Has("output-dir"))
        return Usage("-o y --output-dir no van juntos");
    if (command.Has("output") && command.inputs.size() > 1)
        return Usage("-o nombra una sola copia; para varios vídeos, use --output-dir");
    if (command.Has("rapido") && command.Has("como-salida"))
        return Usage("--rapido y --como-salida no van juntos");
    for (const char* faces : {"caras", "usar-caras"}) {
        if (command.Has(faces) && command.inputs.size() > 1)
            return Usage(std::string("--") + faces + " es de un solo vídeo; copie cada uno con su archivo");
    }
    // A list of faces is all that is covered: nothing is found, so nothing is held.
    for (const char* finding : {"hold", "rapido", "como-salida"}) {
        if (command.Has("usar-caras") && command.Has(finding))
            return Usage(std::string("--usar-caras tapa las caras de su archivo, sin buscarlas: no va con --") + finding);
    }
    return std::nullopt;
}

// Reads the command line into `command`: the options as declared (see CopyOptions), their values
// checked first (a value mistaken for an option's, "--cubrir toma.mp4", is named as what it is,
// not as a video missing), then how they go together. The exit status where the command ends here
// (its help, its version, options that are not valid).
std::optional<int> ReadCommand(int argc, char* argv[], Command& command)
{
    QCommandLineParser parser;
    std::map<std::string, QCommandLineOption> declared;
    for (const exporter::CopyOption& option : exporter::CopyOptionList()) {
        QStringList names;
        if (option.shortName)
            names << QString(QChar(option.shortName));
        names << QString::fromUtf8(option.name);
        declared.emplace(option.name, QCommandLineOption(names, {}, option.value ? QString::fromUtf8(option.value) : QString()));
        parser.addOption(declared.at(option.name));
    }
    parser.addPositionalArgument("VÍDEO", {});
    if (!parser.parse(QCoreApplication::arguments())) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().constFirst();
            return Usage("opción desconocida: " + exporter::Printable((name.size() == 1 ? "-" : "--") + name.toStdString()));
        }
        // Qt's own text is English; the option it names is between quotes.
        const QString error = parser.errorText();
        const int from = error.indexOf('\''), to = error.lastIndexOf('\'');
        const std::string option = from >= 0 && to > from ? error.mid(from + 1, to - from - 1).toStdString() : "";
        return Usage(option.empty() ? "las opciones no son válidas" : "falta el valor de " + exporter::Printable(option));
    }
    if (parser.isSet(declared.at("help"))) {
        std::fputs(kHelpBeforeOptions, stdout);
        std::fputs(exporter::OptionsHelp().c_str(), stdout);
        std::fputs(kHelpAfterOptions, stdout);
        return 0;
    }
    if (parser.isSet(declared.at("version"))) {
        std::printf("%s %s\n", kProgram, VELMORA_VERSION);
        return 0;
    }
    // Names as the file system holds them: the raw bytes where Qt read the same line, else Qt's
    // reading in the file system's encoding.
    const RawArguments raw = ReadRaw(argc, argv);
    const bool rawAgrees = static_cast<int>(raw.positional.size()) == parser.positionalArguments().size();
    for (int i = 0; i < parser.positionalArguments().size(); ++i)
        command.inputs.push_back(rawAgrees ? raw.positional[i] : QFile::encodeName(parser.positionalArguments()[i]).toStdString());
    for (const exporter::CopyOption& option : exporter::CopyOptionList()) {
        const QCommandLineOption& parsed = declared.at(option.name);
        if (!parser.isSet(parsed))
            continue;
        const auto rawValue = raw.values.find(option.name);
        const std::string value = !option.value               ? std::string()
                                  : rawValue != raw.values.end() ? rawValue->second
                                                                 : QFile::encodeName(parser.value(parsed)).toStdString();
        command.given[option.name] = value;
        if (!option.apply)
            continue;
        if (const std::string error = option.apply(value, command.options); !error.empty())
            return Usage(error);
    }
    return CheckTogether(command);
}

// A name as the file system resolves it, to tell two names of one file.
std::string Key(const std::filesystem::path& path)
{
    // Made absolute first: the part of a relative name that exists ("." in "./o.mp4") would be
    // resolved and the rest not, and "o.mp4" would not match it.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute : real).lexically_normal().string();
}

// The copies' names, settled before any work so that the report can be checked against them: two
// inputs of the same name into one folder give the second copy a name of its own rather than fail
// after the first was made.
std::vector<std::string> PlanOutputs(const Command& command)
{
    std::set<std::string> planned;
    std::vector<std::string> outputs;
    for (const std::string& in : command.inputs) {
        if (command.Has("output")) {
            outputs.push_back(command.Value("output"));
            continue;
        }
        const std::string name = exporter::DefaultOutputName(
            in, command.Has("output-dir") ? command.Value("output-dir") : std::string(), command.options.lossless);
        const std::string chosen = exporter::UnusedName(name, [&](const auto& path) { return planned.count(Key(path)) > 0; });
        planned.insert(Key(chosen));
        outputs.push_back(chosen);
    }
    return outputs;
}

// The files the command writes besides the copies, and the one it reads, checked and opened before
// any copy is made: the report and the file of faces (never under a copy's or a video's own name,
// which they would replace or be replaced by; never one file), and the faces to cover instead of
// finding them (a file that makes no sense stops here). The exit status where the command ends.
struct Files {
    std::unique_ptr<Report> bars;
    std::unique_ptr<exporter::FaceListFile> faces;
};
std::optional<int> OpenFiles(Command& command, Files& files)
{
    const auto videoNamed = [&](const std::string& path) -> std::string {
        for (const auto& names : {command.inputs, command.outputs}) {
            for (const std::string& name : names) {
                if (Key(name) == Key(path))
                    return name;
            }
        }
        return {};
    };
    const bool force = command.options.force;
    for (const char* written : {"report", "caras"}) {
        if (!command.Has(written))
            continue;
        const std::string& path = command.Value(written);
        if (const std::string name = videoNamed(path); !name.empty())
            return Usage(std::string("--") + written + " no puede escribir en " + exporter::Printable(name) +
                         ", que es un vídeo o una copia de esta orden");
        if (written == std::string("caras") && command.Has("report") && Key(path) == Key(command.Value("report")))
            return Usage("--report y --caras no pueden escribir en el mismo archivo");
        try {
            for (const std::string& input : command.inputs)
                exporter::CheckOutput(input, path, force);
            if (written == std::string("report"))
                files.bars = std::make_unique<Report>(path, force);
            else
                files.faces = std::make_unique<exporter::FaceListFile>(path, force, !command.Has("usar-caras"));
        } catch (const exporter::ExportError&) {
            SayFailure({});
            return 1;
        }
    }
    if (files.bars || files.faces) {
        command.options.report = [bars = files.bars.get(), faces = files.faces.get()](const exporter::BarRecord& record) {
            if (bars)
                bars->Add(record);
            if (faces)
                faces->Add({record.track, record.frame, record.seconds, record.face, record.covered, record.found});
        };
    }
    if (command.Has("usar-caras")) {
        try {
            command.options.faces = std::make_shared<exporter::FaceList>(exporter::FaceList::Read(command.Value("usar-caras")));
        } catch (const exporter::ExportError&) {
            SayFailure({});
            return 1;
        }
    }
    return std::nullopt;
}

// What a copy hid and how, for its summary line.
std::string Hidden(const exporter::ExportOptions& options, const exporter::ExportResult& result)
{
    std::string text = options.cover == faces::Cover::Eyes ? "ojos tapados con una barra" : "caras tapadas enteras";
    if (options.faces) {
        return text + " (" + std::to_string(result.modelFaces + result.cascadeFaces + result.heldBars) + " caras de " +
               exporter::Printable(options.faces->Name()) + ", " + std::to_string(result.visibleFaces) + " a la vista)";
    }
    const std::string model = std::to_string(result.modelFaces) + " caras halladas por el modelo" +
                              (result.weakFaces > 0 ? " (" + std::to_string(result.weakFaces) + " dudosas, que seguían a otra)" : "");
    if (options.finders == exporter::Finders::QuickModel)
        text += " (modo rápido: " + model;
    else if (options.finders == exporter::Finders::CascadeAndModel)
        text += " (" + std::to_string(result.cascadeFaces) + " caras halladas por el detector de «Salida» y " + model;
    else
        text += " (" + model;
    text += ", " + std::to_string(result.heldBars) + " mantenidas o seguidas";
    if (result.endedWeak > 0)
        text += ", " + std::to_string(result.endedWeak) + " terminadas por seguir solo con caras dudosas";
    return text + ")";
}

// Tells how the copy of `in` went: its summary line, and what else the user should know of it.
void TellCopied(const exporter::ExportOptions& options, const std::string& in, const std::string& out,
                const exporter::ExportResult& result, exporter::Progress& progress)
{
    const std::string shownIn = exporter::Printable(in), shownOut = exporter::Printable(out);
    const std::string tags = options.keepMetadata ? "con los metadatos del original" : "sin metadatos identificativos";
    progress.SavedAs(result.output);
    std::string left;
    for (const exporter::Note& note : exporter::LeftOutNotes(result, shownOut))
        left += ", " + note.text + (note.hint.empty() ? "" : " (" + note.hint + ")");
    progress.Done(result.frames, Hidden(options, result) + ", " + tags + left);
    if (result.output != out)
        Say(shownOut + ": otro archivo ha tomado este nombre mientras se copiaba; la copia se ha guardado como " +
            exporter::Printable(result.output));
    if (!result.damage.empty())
        Say(shownIn + ": " + result.damage + "; la copia tiene lo que se pudo leer");
    for (const std::string& stream : result.leftOut)
        Say(shownIn + ": " + exporter::TrackLeftOut(stream, shownOut));
}

// Copies each video in turn, saying how each went; the exit status.
int CopyAll(const Command& command, Files& files)
{
    const auto mode = command.Has("quiet")      ? exporter::Progress::Mode::Quiet
                      : isatty(STDERR_FILENO)   ? exporter::Progress::Mode::Bar
                                                : exporter::Progress::Mode::Summary;
    exporter::Progress progress(mode, stderr);
    exporter::CatchEndSignals();
    const std::atomic<bool>& interrupted = exporter::EndAsked();
    const exporter::ExportOptions& options = command.options;
    int failed = 0, copied = 0;
    for (size_t i = 0; i < command.inputs.size() && !interrupted; ++i) {
        const std::string& in = command.inputs[i];
        const std::string& out = command.outputs[i];
        progress.Start(in, out);
        try {
            if (files.bars)
                files.bars->Begin();
            const exporter::ExportResult result = exporter::ExportVideo(
                in, out, options, interrupted, [&](int64_t done, int64_t expected) { progress.Update(done, expected); });
            if (files.bars)
                files.bars->Keep(result.output);
            if (files.faces)
                files.faces->Finish();
            ++copied;
            TellCopied(options, in, out, result, progress);
        } catch (const std::exception&) {
            progress.Abandon();
            const exporter::Failure failure = exporter::CurrentFailure(in);
            if (failure.kind != exporter::Failure::Kind::Stopped) {
                Say(exporter::Printable(failure.file) + ": " + exporter::CommandReason(failure));
                ++failed;
            }
        }
        if (files.bars)
            files.bars->Drop();
    }
    // A report of no copy would only say what is not there.
    if (files.bars && copied > 0 && !interrupted) {
        try {
            files.bars->Finish();
        } catch (const exporter::ExportError&) {
            SayFailure({});
            ++failed;
        }
    }
    if (interrupted) {
        Say("interrumpido; no se ha dejado ninguna copia a medias");
        return 128 + exporter::EndSignal();
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    exporter::QuietLibraries();
    QCoreApplication::setApplicationName(kProgram);
    QCoreApplication::setApplicationVersion(VELMORA_VERSION);
    Command command;
    if (const std::optional<int> status = ReadCommand(argc, argv, command))
        return *status;
    command.outputs = PlanOutputs(command);
    Files files;
    if (const std::optional<int> status = OpenFiles(command, files))
        return *status;
    return CopyAll(command, files);
}
