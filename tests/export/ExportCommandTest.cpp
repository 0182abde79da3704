// velmora-export as a user runs it: its messages and exit status, files it must never leave or
// touch, interruption, and what it shows on a terminal and elsewhere.
#include "ExportSupport.h"
#include "CopyOptions.h"
#include "FaceList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <random>
#include <thread>

extern char** environ;

using namespace export_testing;
using testing_support::SameImage;
using testing_support::TempDir;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

class ExportCommand : public ::testing::Test {
protected:
    // Runs velmora-export with `arguments` (already quoted), standard error to a file, so not a
    // terminal.
    // `environment`: NAME=VALUE pairs the command runs with.
    Outcome Run(const std::string& arguments, const std::string& environment = {})
    {
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        const std::string program = (environment.empty() ? "" : "env " + environment + " ") + Quote(VELMORA_EXPORT);
        const int status = std::system((program + " " + arguments + " >" + Quote(out) + " 2>" +
                                        Quote(err) + " </dev/null").c_str());
        Outcome o;
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        fs::remove(out);
        fs::remove(err);
        return o;
    }

    // A Matroska file of the test faces with a subtitle track saying `text`.
    fs::path WithSubtitles(const std::string& name, const std::string& text)
    {
        const fs::path mkv = dir / name, srt = dir / (name + ".srt");
        std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:00,500\n" << text << "\n";
        EXPECT_TRUE(Ffmpeg("-i " + Quote(Video(name + ".avi")) + " -i " + Quote(srt) + " -map 0 -map 1 -c:v copy -c:s srt " +
                           Quote(mkv)));
        return mkv;
    }

    fs::path Video(const std::string& name, int frames = 6)
    {
        const fs::path file = dir / name;
        testing_support::WriteAvi(file, FaceFrames(frames, {160, 120}));
        return file;
    }

    // The files in the test's folder: nothing the export leaves behind may hide here.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

TEST_F(ExportCommand, WritesTheCopyBesideTheInputAndSaysSoOnOneLine)
{
    const fs::path input = Video("toma.avi");
    const Outcome o = Run(Quote(input));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(dir / "toma-enmascarado.avi"));
    EXPECT_EQ(o.err, input.string() + " -> " + (dir / "toma-enmascarado.avi").string() + ": 6 fotogramas en " +
                         o.err.substr(o.err.find(" en ") + 4));
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // What was hidden, how, and by which detector; then what became of the tags.
    EXPECT_NE(o.err.find("fps), ojos tapados con una barra (6 caras halladas por el modelo, "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" mantenidas o seguidas), sin metadatos identificativos\n"), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty());

    const Outcome kept = Run("--keep-metadata --como-salida -o " + Quote(dir / "con.avi") + " " + Quote(input));
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find("fps), ojos tapados con una barra (6 caras halladas por el detector de «Salida» y "),
              std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("seguidas), con los metadatos del original\n"), std::string::npos) << kept.err;

    const Outcome whole = Run("--rapido --cubrir cara -o " + Quote(dir / "rapida.avi") + " " + Quote(input));
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.err.find("fps), caras tapadas enteras (modo rápido: 6 caras halladas por el modelo, "),
              std::string::npos) << whole.err;
}

// Only a file is ever replaced, --force or not: a folder, a pipe or a device (a link to one too)
// is refused before any work, and left as it was; neither is --force suggested for them.
TEST_F(ExportCommand, ReplacesNothingButAFile)
{
    const fs::path input = Video("toma.avi");
    fs::create_directory(dir / "carpeta.mp4");
    ASSERT_EQ(mkfifo((dir / "tuberia.mp4").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "nulo.mp4");
    for (const char* name : {"carpeta.mp4", "tuberia.mp4", "nulo.mp4"}) {
        for (const char* force : {"", "-f "}) {
            SCOPED_TRACE(std::string(force) + name);
            const Outcome o = Run(std::string(force) + "-o " + Quote(dir / name) + " " + Quote(input));
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_EQ(o.err.find("--force"), std::string::npos) << o.err;
            const Outcome report = Run(std::string(force) + "--report " + Quote(dir / name) + " " + Quote(input));
            EXPECT_EQ(report.status, 1) << report.err;
            EXPECT_EQ(report.err.find("--force"), std::string::npos) << report.err;
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "carpeta.mp4"));
    EXPECT_TRUE(fs::is_fifo(dir / "tuberia.mp4"));
    EXPECT_TRUE(fs::is_symlink(dir / "nulo.mp4"));
    EXPECT_FALSE(fs::exists(dir / "toma-enmascarado.avi"));
}

// A name the file system cannot hold: given with -o, refused before any frame; made from a video's
// long name, cut to fit, between whole characters.
TEST_F(ExportCommand, ANameTooLongIsToldBeforeAnyWorkOrCutToFit)
{
    const fs::path input = Video("toma.avi");
    const std::string tooLong = std::string(300, 'n') + ".mp4";
    const Outcome refused = Run("-o " + Quote(dir / tooLong) + " " + Quote(input));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("el nombre es demasiado largo (304 bytes; como mucho 255): elija uno más corto"),
              std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(" fps"), std::string::npos) << "it copied first: " << refused.err;
    std::string stem;
    while (stem.size() < 240)
        stem += "añ";
    const fs::path longInput = dir / (stem + ".avi");
    fs::copy_file(input, longInput);
    const Outcome cut = Run("-q " + Quote(longInput));
    EXPECT_EQ(cut.status, 0) << cut.err;
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find("-enmascarado.avi") != std::string::npos)
            copies.push_back(name);
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_LE(copies[0].size(), 255u);
    EXPECT_EQ(copies[0].rfind("añ", 0), 0u);
    // Whole characters: the stem is "añ" over and over, cut after a whole one, never inside "ñ"
    // (two bytes, the first 0xC3).
    const std::string kept = copies[0].substr(0, copies[0].find("-enmascarado.avi"));
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(static_cast<unsigned char>(kept.back()), 0xC3u) << kept;
    EXPECT_EQ(kept, stem.substr(0, kept.size()));
}

// Under a locale whose decimal mark is a comma, the numbers the copy's file carries (a Matroska
// stream's duration, a place's coordinates) are written with a point, as every reader expects.
TEST_F(ExportCommand, NumbersInTheCopyFollowNoLocale)
{
    ASSERT_EQ(std::system("locale -a | grep -qi '^es_ES.utf-\\?8$'"), 0) << "the es_ES.UTF-8 locale is not installed";
    const fs::path input = dir / "toma.mkv";
    ASSERT_TRUE(Ffmpeg("-i " + Quote(Video("toma.avi")) + " -c copy -metadata location=+40.4168-003.7038/ " + Quote(input)));
    const Outcome o = Run("--keep-metadata -o " + Quote(dir / "copia.mkv") + " " + Quote(input),
                          "LC_ALL=es_ES.UTF-8 LANG=es_ES.UTF-8");
    ASSERT_EQ(o.status, 0) << o.err;
    int numbers = 0;
    for (const std::string& tag : Tags(dir / "copia.mkv")) {
        std::string lower = tag;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("duration=") == std::string::npos && lower.find("location=") == std::string::npos)
            continue;
        ++numbers;
        EXPECT_EQ(tag.find(','), std::string::npos) << tag;
    }
    EXPECT_GE(numbers, 2);
}

// Without its face model the command says which file it needs, writes nothing and fails; the
// model is looked for next to the program first, as built, and where it is installed.
TEST_F(ExportCommand, WithoutItsFaceModelSaysWhichFileAndWritesNothing)
{
    const fs::path input = Video("toma.avi");
    fs::create_directories(dir / "bin");
    fs::copy_file(VELMORA_EXPORT, dir / "bin" / "velmora-export");
    const std::string installed = std::string(VELMORA_DATA_DIR) + "/yunet-120x160.onnx";
    if (fs::exists(installed))
        GTEST_SKIP() << "a face model is installed at " << installed;
    const std::string command = Quote(dir / "bin" / "velmora-export") + " " + Quote(input) + " 2>&1";
    int status = 0;
    const std::string said = Capture(command, status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said, "velmora-export: " + installed + ": no se puede leer el modelo de caras; reinstale Velmora\n");
    EXPECT_FALSE(fs::exists(dir / "toma-enmascarado.avi"));
    // With the model beside it, it copies.
    fs::copy_file(fs::path(VELMORA_EXPORT).parent_path() / "yunet-120x160.onnx", dir / "bin" / "yunet-120x160.onnx");
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir / "toma-enmascarado.avi"));
}

TEST_F(ExportCommand, QuietSaysNothingAndOutputOptionsNameTheCopies)
{
    const fs::path a = Video("a.avi"), b = Video("b.avi");
    fs::create_directory(dir / "copias");
    Outcome o = Run("--quiet --output-dir " + Quote(dir / "copias") + " " + Quote(a) + " " + Quote(b));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    EXPECT_TRUE(fs::exists(dir / "copias" / "a-enmascarado.avi"));
    EXPECT_TRUE(fs::exists(dir / "copias" / "b-enmascarado.avi"));

    o = Run("-q -o " + Quote(dir / "otro nombre.mkv") + " " + Quote(a));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Probe(dir / "otro nombre.mkv").at(0).codec, "mjpeg");
}

// A lossless copy named by the command goes where its video fits, as the window names it; one
// named by the user in a kind of file that cannot hold it is refused with what to use.
TEST_F(ExportCommand, ALosslessCopyOfAnMp4IsNamedMkvUnlessNamedOtherwise)
{
    const fs::path avi = Video("toma.avi");
    const fs::path mp4 = dir / "toma.mp4";
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -c:v libx264 -pix_fmt yuv420p " + Quote(mp4)));
    const Outcome named = Run("-q --lossless " + Quote(mp4));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(Probe(dir / "toma-enmascarado.mkv").at(0).codec, "ffv1");
    const Outcome refused = Run("-q --lossless -o " + Quote(dir / "mia.mp4") + " " + Quote(mp4));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("mia.mp4: este tipo de vídeo no admite la copia sin pérdida (use .mkv o .avi)"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir / "mia.mp4"));
}

// The manual page lists the command's options as they are declared, in their order, with their
// short names: each option's entry is the line after a ".TP" of its OPTIONS section.
TEST(ExportManual, ListsEveryOptionAsDeclared)
{
    std::istringstream page(ReadFile(fs::path(VELMORA_TEST_DATA_DIR) / ".." / ".." / "packaging" / "velmora-export.1.in"));
    std::vector<std::string> listed;
    bool options = false, entry = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0)
            options = line == ".SH OPTIONS";
        else if (options && line == ".TP")
            entry = true;
        else if (options && entry) {
            entry = false;
            std::string unescaped;
            for (size_t i = 0; i < line.size(); ++i)
                unescaped += line.compare(i, 2, "\\-") == 0 ? line[++i] : line[i];
            const size_t name = unescaped.find("--");
            const size_t end = unescaped.find_first_of(" \"", name);
            size_t shortName = unescaped.find(" -");
            while (shortName != std::string::npos && unescaped.compare(shortName, 3, " --") == 0)
                shortName = unescaped.find(" -", shortName + 1);
            listed.push_back((shortName < name ? unescaped.substr(shortName + 2, 1) + " " : std::string()) +
                             unescaped.substr(name + 2, end - name - 2));
        }
    }
    std::vector<std::string> declared;
    for (const exporter::CopyOption& option : exporter::CopyOptionList())
        declared.push_back((option.shortName ? std::string(1, option.shortName) + " " : std::string()) + option.name);
    EXPECT_EQ(listed, declared);
}

struct UsageCase {
    const char* name;
    std::string arguments;
    int status;
    std::string says;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
class ExportUsage : public ExportCommand, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ExportUsage, AnswersWithItsStatusAndText)
{
    Video("a.avi");
    Video("b.avi");
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    const Outcome o = Run(GetParam().arguments);
    fs::current_path(here);
    EXPECT_EQ(o.status, GetParam().status) << o.err;
    EXPECT_NE((o.out + o.err).find(GetParam().says), std::string::npos) << o.out << o.err;
    EXPECT_FALSE(fs::exists(dir / "a-enmascarado.avi"));
}

const UsageCase kUsage[] = {
    {"Help", "--help", 0, "Uso: velmora-export [OPCIONES] VÍDEO..."},
    {"Version", "--version", 0, "velmora-export 1.0.0"},
    {"NoInput", "", 2, "velmora-export: falta el vídeo que copiar"},
    {"UnknownOption", "--rapidisimo a.avi", 2, "opción desconocida: --rapidisimo"},
    {"CoverOfNeitherEyesNorFace", "--cubrir pies a.avi", 2, "--cubrir espera «ojos» o «cara»"},
    {"HelpTellsOfTheCover", "--help", 0, "--cubrir ojos|cara"},
    {"HelpTellsWhatTheFastModeGivesUp", "--help", 0, "pero no halla las caras de menos de unos\n"},
    {"HelpTellsOfSalidasBars", "--help", 0, "--como-salida        además del modelo, el detector de la ventana"},
    {"FastAndSalidasBars", "--rapido --como-salida a.avi", 2, "--rapido y --como-salida no van juntos"},
    {"UnknownShortOption", "-z a.avi", 2, "opción desconocida: -z"},
    {"OutputWithTwoInputs", "-o x.avi a.avi b.avi", 2, "-o nombra una sola copia"},
    {"OutputAndFolder", "-o x.avi --output-dir . a.avi", 2, "no van juntos"},
    {"MissingValue", "a.avi -o", 2, "falta el valor de -o"},
    {"HelpTellsOfPartial", "--help", 0, "--partial"},
    {"HoldNotANumber", "--hold mucho a.avi", 2, "--hold espera un número de fotogramas entre 0 y 1000"},
    {"HoldNegative", "--hold=-1 a.avi", 2, "--hold espera un número de fotogramas entre 0 y 1000"},
    {"HelpTellsOfHolding", "--help", 0, "--hold N"},
    {"HelpTellsOfMetadata", "--help", 0, "No lleva ningún metadato que identifique\na nadie"},
    {"HelpTellsOfSubtitles", "--help", 0, "--subtitulos"},
    // A report under a copy's or a video's own name would replace one, or be replaced.
    {"ReportOnTheCopy", "--report a-enmascarado.avi a.avi", 2,
     "--report no puede escribir en a-enmascarado.avi, que es un vídeo o una copia de esta orden"},
    {"ReportOnTheNamedCopyEvenForced", "--force --report s.mkv -o s.mkv a.avi", 2, "--report no puede escribir en s.mkv"},
    {"ReportOnAnInput", "--report ./b.avi a.avi b.avi", 2, "--report no puede escribir en b.avi"},
    // The same file however its name is spelt: found before any work.
    {"ReportOnTheCopySpeltWithADot", "--report ./o3.mp4 -o o3.mp4 a.avi", 2, "--report no puede escribir en o3.mp4"},
    {"ReportOnTheCopySpeltThroughAFolder", "--report d/../o5.mp4 -o o5.mp4 a.avi", 2, "--report no puede escribir en o5.mp4"},
    {"CopySpeltThroughAFolderOnTheReport", "-o ./d/../o6.mp4 --report o6.mp4 a.avi", 2, "--report no puede escribir en"},
    // A value taken for an option's is named as what it is.
    {"CoverGivenAVideo", "--cubrir a.avi", 2, "--cubrir espera «ojos» o «cara», no «a.avi»"},
    {"FolderThatIsAFile", "--output-dir a.avi b.avi", 2, "--output-dir a.avi no es una carpeta"},
    {"HelpTellsOfTheReport", "--help", 0, "--report ARCHIVO"},
    // A file of faces is one video's; covering its faces finds none, so nothing to hold.
    {"HelpTellsOfTheFacesFile", "--help", 0, "--caras ARCHIVO      escribe en ARCHIVO (CSV) cada cara tapada"},
    {"HelpTellsOfCoveringFromIt", "--help", 0, "--usar-caras ARCHIVO tapa las caras de ARCHIVO"},
    {"FacesOfTwoVideos", "--caras c.csv a.avi b.avi", 2, "--caras es de un solo vídeo; copie cada uno con su archivo"},
    {"FacesForTwoVideos", "--usar-caras c.csv a.avi b.avi", 2, "--usar-caras es de un solo vídeo"},
    {"FacesOnTheCopy", "--caras a-enmascarado.avi a.avi", 2, "--caras no puede escribir en a-enmascarado.avi, que es un vídeo"},
    {"FacesOnTheReport", "--report r.csv --caras ./r.csv a.avi", 2, "--report y --caras no pueden escribir en el mismo archivo"},
    {"GivenFacesHeld", "--usar-caras c.csv --hold 3 a.avi", 2, "--usar-caras tapa las caras de su archivo, sin buscarlas: no va con --hold"},
    {"GivenFacesFast", "--usar-caras c.csv --rapido a.avi", 2, "no va con --rapido"},
    {"GivenFacesLikeSalida", "--como-salida --usar-caras=c.csv a.avi", 2, "no va con --como-salida"},
    {"GivenFacesMissing", "--usar-caras falta.csv a.avi", 1, "falta.csv: no existe"},
};
INSTANTIATE_TEST_SUITE_P(Table, ExportUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

// Files the viewer already survives; the export must refuse each with a message naming it, leave
// no file, and still export the good one given after it.
struct BadCase {
    const char* name;
    std::function<fs::path(const fs::path& dir, const fs::path& good)> make;
    std::string says;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
class ExportBadInput : public ExportCommand, public ::testing::WithParamInterface<BadCase> {};

fs::path Bytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST_P(ExportBadInput, IsNamedAndRefusedAndTheNextInputIsStillExported)
{
    const fs::path good = Video("buena.avi");
    const fs::path bad = GetParam().make(dir.path(), good);
    const std::vector<std::string> before = Listing();

    const Outcome o = Run("-q " + Quote(bad) + " " + Quote(good));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("velmora-export: " + bad.string() + ": " + GetParam().says), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    std::vector<std::string> expected = before;
    expected.push_back("buena-enmascarado.avi");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(), expected) << "a file was left behind";
}

const BadCase kBad[] = {
    {"Empty", [](auto& d, auto&) { return Bytes(d / "vacío.avi", ""); }, "no se puede leer como vídeo"},
    {"RandomBytes",
     [](auto& d, auto&) {
         std::mt19937 random(7);
         std::string bytes(64 * 1024, '\0');
         for (char& b : bytes)
             b = static_cast<char>(random());
         return Bytes(d / "azar.mp4", bytes);
     },
     "no se puede leer como vídeo"},
    {"CutAt1KiB", [](auto& d, auto& g) { return Bytes(d / "corto.avi", ReadFile(g).substr(0, 1024)); },
     "no se puede leer como vídeo"},
    {"CutInHalf",
     [](auto& d, auto& g) {
         const std::string bytes = ReadFile(g);
         return Bytes(d / "mitad.avi", bytes.substr(0, bytes.size() / 2));
     },
     "está incompleto o dañado"},
    {"PictureRenamed",
     [](auto& d, auto&) {
         fs::copy_file(testing_support::DataFile("no-face.png"), d / "foto.avi");
         return d / "foto.avi";
     },
     "no se puede leer como vídeo"},
    {"Directory",
     [](auto& d, auto&) {
         fs::create_directory(d / "carpeta.avi");
         return d / "carpeta.avi";
     },
     "es una carpeta, no un vídeo"},
    {"Pipe",
     [](auto& d, auto&) {
         mkfifo((d / "tuberia.avi").c_str(), 0600);
         return d / "tuberia.avi";
     },
     "no es un archivo"},
    {"Missing", [](auto& d, auto&) { return d / "no-está.avi"; }, "no existe"},
    {"PlaylistOfOtherFiles",
     [](auto& d, auto& g) {
         // A playlist posing as a video would have FFmpeg read whatever files it names.
         return Bytes(d / "lista.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + g.string() + "\n#EXT-X-ENDLIST\n");
     },
     "no se puede leer como vídeo"},
};
INSTANTIATE_TEST_SUITE_P(Table, ExportBadInput, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportCommand, NeverTouchesAnExistingFileUnlessForcedAndNeverTheInput)
{
    const fs::path input = Video("toma.avi");
    const fs::path existing = Bytes(dir / "toma-enmascarado.avi", "mío");
    const std::string inputBytes = ReadFile(input);

    Outcome o = Run(Quote(input));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(existing.string() + ": ya existe (use --force para reemplazarlo)"), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile(existing), "mío");

    o = Run("--force " + Quote(input));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Probe(existing).size(), 1u) << "not replaced by the copy";

    for (const std::string& options : {"", "--force "}) {
        o = Run(options + "-o " + Quote(input) + " " + Quote(input));
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("es el archivo de entrada"), std::string::npos) << o.err;
        EXPECT_EQ(ReadFile(input), inputBytes) << "the input was written";
    }
    o = Run("-o " + Quote(dir / "no" / "hay" / "carpeta.avi") + " " + Quote(input));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("su carpeta no existe"), std::string::npos) << o.err;
}

// Names as the file system holds them: bytes that are not UTF-8 (Latin-1 from an old disk) and
// control characters work, and are printed escaped.
TEST_F(ExportCommand, TakesAnyNameTheFileSystemHoldsAndPrintsItReadably)
{
    const fs::path latin = Video("pel\xed" "cula.avi"), broken = Video("dos\nl\xed" "neas.avi");
    const Outcome o = Run(Quote(latin) + " " + Quote(broken));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(dir / "pel\xed" "cula-enmascarado.avi"));
    EXPECT_TRUE(fs::exists(dir / "dos\nl\xed" "neas-enmascarado.avi"));
    EXPECT_NE(o.err.find("pel\\xedcula.avi -> "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("dos\\nl\\xedneas.avi -> "), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << "a name broke a line: " << o.err;
}

// Two inputs of one name into one folder: neither copy is lost.
TEST_F(ExportCommand, TwoInputsOfOneNameGetCopiesOfTheirOwn)
{
    fs::create_directories(dir / "lunes");
    fs::create_directories(dir / "martes");
    fs::create_directories(dir / "copias");
    testing_support::WriteAvi(dir / "lunes" / "toma.avi", FaceFrames(4, {160, 120}));
    testing_support::WriteAvi(dir / "martes" / "toma.avi", FaceFrames(6, {160, 120}));
    const Outcome o = Run("--output-dir " + Quote(dir / "copias") + " " + Quote(dir / "lunes" / "toma.avi") + " " +
                          Quote(dir / "martes" / "toma.avi"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ViewerFrames(dir / "copias" / "toma-enmascarado.avi").size(), 4u);
    EXPECT_EQ(ViewerFrames(dir / "copias" / "toma-enmascarado-2.avi").size(), 6u);
}

// A container that holds only its own sizes says what would take the video instead.
TEST_F(ExportCommand, AContainerThatCannotHoldTheVideoNamesOneThatCan)
{
    const fs::path input = Video("toma.avi");
    const Outcome o = Run("-o " + Quote(dir / "copia.dv") + " " + Quote(input));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("copia.dv: este tipo de archivo no admite vídeo de este tamaño o esta velocidad (pruebe con -o NOMBRE.mkv)"),
              std::string::npos) << o.err;
    // One line: nothing more (under the sanitizers, no report of what the refused writer left).
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(dir / "copia.dv"));
}

// The library's own words come out in Spanish.
TEST_F(ExportCommand, SpeaksSpanishForTheLibrariesToo)
{
    // A subtitle track that AVI cannot hold, named in Spanish.
    const fs::path mkv = WithSubtitles("con-subtitulos.mkv", "Hola");
    const Outcome o = Run("-q --subtitulos -o " + Quote(dir / "copia.avi") + " " + Quote(mkv));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("la pista de subtítulos subrip no cabe en"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("subtitle"), std::string::npos) << o.err;
}

// Subtitles can name places and people (a drone writes its GPS position into them, a script its
// author): left out unless asked for, and the summary says so.
TEST_F(ExportCommand, LeavesSubtitlesOutUnlessAskedAndSaysSo)
{
    const fs::path mkv = WithSubtitles("dron.mkv", "GPS 40.4168 -3.7038 SN 7781");
    const Outcome o = Run("-o " + Quote(dir / "sin.mkv") + " " + Quote(mkv));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("sin metadatos identificativos, sin 1 pista de subtítulos, que puede llevar lugares y nombres (--subtitulos la copia)\n"),
              std::string::npos) << o.err;
    const std::vector<StreamInfo> without = Probe(dir / "sin.mkv");
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].type, "video");
    EXPECT_EQ(ReadFile(dir / "sin.mkv").find("7781"), std::string::npos) << "the serial number is in the copy";

    const Outcome kept = Run("--subtitulos -o " + Quote(dir / "con.mkv") + " " + Quote(mkv));
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.err.find("subtítulos"), std::string::npos) << kept.err;
    const std::vector<StreamInfo> with = Probe(dir / "con.mkv");
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(with[1].type, "subtitle");
    EXPECT_TRUE(with[1].packets == Probe(mkv)[1].packets);
}

// A voice can tell who speaks as well as a face: --sin-sonido leaves the sound out, and only
// then; the picture is copied as without it.
TEST_F(ExportCommand, LeavesTheSoundOutWhenAsked)
{
    const fs::path mp4 = MakeInput(dir.path(), {"entrevista", Kind::H264Mp4WithAac, ".mp4", 10});
    ASSERT_EQ(Probe(mp4).size(), 2u);
    const Outcome kept = Run("-q -o " + Quote(dir / "con.mp4") + " " + Quote(mp4));
    ASSERT_EQ(kept.status, 0) << kept.err;
    const std::vector<StreamInfo> with = Probe(dir / "con.mp4");
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(with[1].type, "audio");

    EXPECT_EQ(kept.err, "");
    const Outcome dropped = Run("--sin-sonido -o " + Quote(dir / "sin.mp4") + " " + Quote(mp4));
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_NE(dropped.err.find(", sin metadatos identificativos, sin sonido\n"), std::string::npos) << dropped.err;
    const std::vector<StreamInfo> without = Probe(dir / "sin.mp4");
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].type, "video");
    EXPECT_EQ(without[0].times, with[0].times);
    EXPECT_EQ(testing_support::DecodeAll(dir / "sin.mp4").size(), 10u);
}

// A phone or an action camera can store a second camera beside the main one. The main camera is
// the first video stream, as players take it, even when the second has the higher bit rate; the
// second is left out (it would show the faces unmasked), and the summary says so.
TEST_F(ExportCommand, MasksTheMainCameraAndLeavesTheSecondOut)
{
    const fs::path faces = Video("caras.avi", 10);
    const fs::path two = dir / "dos-camaras.mp4";
    ASSERT_TRUE(Ffmpeg("-i " + Quote(faces) + " -f lavfi -i sine=duration=1 -f lavfi -i testsrc2=size=1280x720:rate=10:duration=1 "
                       "-map 0:v -map 1:a -map 2:v -c:v libx264 -b:v:0 200k -b:v:1 8M -shortest " + Quote(two)));
    const std::vector<StreamInfo> input = Probe(two);
    ASSERT_EQ(input.size(), 3u);
    ASSERT_EQ(input[2].width, 1280);
    const Outcome o = Run("--como-salida -o " + Quote(dir / "copia.mp4") + " " + Quote(two));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(", sin 1 pista de vídeo más (otra cámara), que mostraría las caras\n"), std::string::npos) << o.err;
    const std::vector<StreamInfo> copy = Probe(dir / "copia.mp4");
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].type, "video");
    EXPECT_EQ(copy[0].width, input[0].width);
    EXPECT_EQ(copy[0].height, input[0].height);
    EXPECT_EQ(copy[1].type, "audio");
    // Its frames are the main camera's, masked: the viewer's frames with "Salida"'s bars.
    const std::vector<cv::Mat> viewer = ViewerFrames(two), copied = ViewerFrames(dir / "copia.mp4");
    ASSERT_EQ(copied.size(), viewer.size());
    EXPECT_GT(cv::PSNR(copied[0], testing_support::Masked(viewer[0])), 25);
}

// The report: a CSV line for every bar written, found or held, and only for copies that were made.
TEST_F(ExportCommand, ReportsEveryBarOfTheCopies)
{
    const GapVideo gaps = MakeGapVideo(dir.path());
    const fs::path plain = Video("toma, segunda.avi", 4);
    const fs::path report = dir / "informe.csv";
    const Outcome o = Run("-q --report " + Quote(report) + " --output-dir " + Quote(dir / "no-hay") + " " +
                          Quote(plain));
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_FALSE(fs::exists(report)) << "a report for no copy";

    const Outcome both = Run("-q --lossless --como-salida --report " + Quote(report) + " --output-dir " + Quote(dir.path()) + " " +
                             Quote(gaps.file) + " " + Quote(plain) + " " + Quote(dir / "falta.avi"));
    EXPECT_EQ(both.status, 1) << both.err;
    std::istringstream lines(ReadFile(report));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "copia,fotograma,segundos,x,y,ancho,alto,origen,detector,forma");
    const std::string gapCopy = (dir / "huecos-enmascarado.avi").string();
    const std::string plainCopy = "\"" + (dir / "toma, segunda-enmascarado.avi").string() + "\"";
    std::map<std::string, std::set<int>> framesOf;
    std::set<int> held;
    while (std::getline(lines, line)) {
        // The copy's name is quoted where it holds a comma; the rest are plain fields.
        const bool quoted = line[0] == '"';
        const size_t end = quoted ? line.find('"', 1) + 1 : line.find(',');
        const std::string copy = line.substr(0, end);
        std::istringstream rest(line.substr(end + 1));
        std::vector<std::string> fields;
        for (std::string field; std::getline(rest, field, ',');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 9u) << line;
        const int frame = std::stoi(fields[0]);
        framesOf[copy].insert(frame);
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%.3f", frame / (copy == gapCopy ? 25.0 : 10.0));
        EXPECT_EQ(fields[1], seconds) << line;
        EXPECT_GT(std::stoi(fields[4]), 0) << line;
        EXPECT_GT(std::stoi(fields[5]), 0) << line;
        ASSERT_TRUE(fields[6] == "detectada" || fields[6] == "mantenida") << line;
        ASSERT_TRUE(fields[7] == "cascada" || fields[7] == "modelo" || fields[7] == "modelo-seguida") << line;
        EXPECT_EQ(fields[8], "barra") << line;
        // A frame the cascade loses the face in: held there, or found by the model.
        if ((fields[6] == "mantenida" || fields[7] != "cascada") && copy == gapCopy)
            held.insert(frame);
        if (fields[6] == "detectada" && fields[7] == "cascada" && copy == gapCopy)
            EXPECT_EQ(std::count(gaps.gaps.begin(), gaps.gaps.end(), frame), 0) << line;
    }
    ASSERT_EQ(framesOf.size(), 2u) << "one copy's bars are missing";
    EXPECT_EQ(framesOf[gapCopy].size(), 28u) << "a frame of the turned face has no bar";
    EXPECT_EQ(framesOf[plainCopy].size(), 4u);
    for (const int g : gaps.gaps)
        EXPECT_TRUE(held.count(g)) << "frame " << g << " is neither held nor found by the model";

    // An existing report is not replaced without --force, and nothing is copied then.
    const std::string before = ReadFile(report);
    fs::remove(dir / "huecos-enmascarado.avi");
    const Outcome again = Run("-q --report " + Quote(report) + " " + Quote(gaps.file));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(report.string() + ": ya existe (use --force para reemplazarlo)"), std::string::npos)
        << again.err;
    EXPECT_EQ(ReadFile(report), before);
    EXPECT_FALSE(fs::exists(dir / "huecos-enmascarado.avi"));
}

// The faces of a copy as a file, and a copy made again from it without finding any: from the file
// as written, the same pixels; a face turned off, bare in every frame of it and every other pixel
// the same; a face a person added, covered in its frame.
TEST_F(ExportCommand, ACopyMadeAgainFromItsFacesFileCoversExactlyTheFacesListed)
{
    const fs::path clip = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / "face-demographics-walking-and-pause.mp4";
    const fs::path faces = dir / "caras.csv";
    const Outcome first = Run("-q --lossless --caras " + Quote(faces) + " -o " + Quote(dir / "a.mkv") + " " + Quote(clip));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string written = ReadFile(faces);
    ASSERT_EQ(written.substr(0, written.find('\n')), exporter::FaceList::kHeader);
    const exporter::FaceList list = exporter::FaceList::Read(faces.string());
    const std::vector<cv::Mat> original = ViewerFrames(clip), copy = ViewerFrames(dir / "a.mkv");
    ASSERT_EQ(copy.size(), original.size());
    // The three walkers are all found, each a track of its own, numbered from 1 as they appear.
    std::map<int64_t, std::set<int64_t>> framesOf;
    std::map<int64_t, int> rowsOf;
    for (size_t f = 0; f < copy.size(); ++f) {
        for (const exporter::FaceRow& row : list.At(static_cast<int64_t>(f))) {
            EXPECT_TRUE(row.cover);
            framesOf[row.track].insert(row.frame);
            ++rowsOf[row.track];
        }
    }
    ASSERT_GE(framesOf.size(), 3u) << written;
    EXPECT_EQ(framesOf.begin()->first, 1);
    EXPECT_EQ(framesOf.rbegin()->first, static_cast<int64_t>(framesOf.size()));
    // The copy is the original with the listed faces covered, and nothing else.
    const auto covered = [&](const exporter::FaceList& faces, size_t f) {
        cv::Mat expected = original[f].clone();
        for (const exporter::FaceRow& row : faces.At(static_cast<int64_t>(f))) {
            if (row.cover)
                faces::PaintCover(expected, row.face, faces::Cover::Eyes);
        }
        return expected;
    };
    for (size_t f = 0; f < copy.size(); ++f)
        ASSERT_TRUE(SameImage(copy[f], covered(list, f))) << "frame " << f;

    // From the file as written: the same pixels, with no detector looking.
    const Outcome again = Run("--lossless --usar-caras " + Quote(faces) + " -o " + Quote(dir / "b.mkv") + " " + Quote(clip));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("ojos tapados con una barra (" + std::to_string(list.Size()) + " caras de " + faces.string() +
                             ", 0 a la vista), sin metadatos identificativos"),
              std::string::npos)
        << again.err;
    const std::vector<cv::Mat> same = ViewerFrames(dir / "b.mkv");
    ASSERT_EQ(same.size(), copy.size());
    for (size_t f = 0; f < copy.size(); ++f)
        EXPECT_TRUE(SameImage(same[f], copy[f])) << "frame " << f;

    // The face of the longest track turned off, and a face added by hand where there is none
    // (only its seven columns, in frame 5, its eyes placed by its box).
    const int64_t off = std::max_element(framesOf.begin(), framesOf.end(), [](const auto& a, const auto& b) {
                            return a.second.size() < b.second.size();
                        })->first;
    std::istringstream lines(written);
    std::string edited, line;
    std::getline(lines, line);
    edited = line + "\n";
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        if (fields[0] == std::to_string(off))
            fields[6] = "0";  // tapar
        for (size_t i = 0; i < fields.size(); ++i)
            edited += (i ? "," : "") + fields[i];
        edited += std::string(line.back() == ',' ? "," : "") + "\n";
    }
    edited += "99,5,10,10,60,60,1,,,,,,,,\n";
    const fs::path reviewed = dir / "revisadas.csv";
    std::ofstream(reviewed) << edited;
    const Outcome third = Run("-q --lossless --usar-caras " + Quote(reviewed) + " -o " + Quote(dir / "c.mkv") + " " + Quote(clip));
    ASSERT_EQ(third.status, 0) << third.err;
    const exporter::FaceList changed = exporter::FaceList::Read(reviewed.string());
    const std::vector<cv::Mat> shown = ViewerFrames(dir / "c.mkv");
    ASSERT_EQ(shown.size(), copy.size());
    int bare = 0;
    for (size_t f = 0; f < shown.size(); ++f) {
        EXPECT_TRUE(SameImage(shown[f], covered(changed, f))) << "frame " << f;
        for (const exporter::FaceRow& row : changed.At(static_cast<int64_t>(f))) {
            const cv::Point eyes = (row.face.rightEye + row.face.leftEye) * 0.5f;
            if (row.track == off) {
                EXPECT_FALSE(row.cover);
                // Between its eyes the original shows, where the first copy had black.
                EXPECT_EQ(copy[f].at<cv::Vec3b>(eyes), cv::Vec3b(0, 0, 0)) << "frame " << f;
                bare += shown[f].at<cv::Vec3b>(eyes) == original[f].at<cv::Vec3b>(eyes);
            }
            if (row.track == 99) {
                EXPECT_EQ(f, 5u);
                EXPECT_EQ(shown[f].at<cv::Vec3b>(eyes), cv::Vec3b(0, 0, 0));
                EXPECT_NE(original[f].at<cv::Vec3b>(eyes), cv::Vec3b(0, 0, 0));
            }
        }
    }
    EXPECT_EQ(bare, rowsOf[off]) << "the face turned off is covered in some frames";

    // The file a copy made from a list writes is that list, faces turned off and added as they are.
    const Outcome fourth = Run("-q -f --lossless --usar-caras " + Quote(reviewed) + " --caras " + Quote(dir / "d.csv") +
                               " -o " + Quote(dir / "c.mkv") + " " + Quote(clip));
    ASSERT_EQ(fourth.status, 0) << fourth.err;
    const exporter::FaceList rewritten = exporter::FaceList::Read((dir / "d.csv").string());
    EXPECT_EQ(rewritten.Size(), changed.Size());
    EXPECT_EQ(rewritten.At(5).size(), changed.At(5).size());
}

// A file of faces that is not of the video given is refused, with its line and why, and no copy or
// file of faces is left: a box outside its frames, a frame past its end (found as it starts where
// the file says how many frames it has; at its end otherwise).
TEST_F(ExportCommand, AFacesFileOfAnotherVideoIsRefusedWithItsLine)
{
    const fs::path avi = Video("a.avi", 6);  // 160x120, 6 frames, its count in its header
    ASSERT_EQ(Run("-q --lossless -o " + Quote(dir / "a.mkv") + " " + Quote(avi)).status, 0);  // none in Matroska
    const struct {
        std::string row;
        fs::path video;
        std::string says;
    } cases[] = {
        {"1,0,170,10,20,20,1", avi, "línea 3: la cara (170, 10, 20x20) queda fuera del fotograma, de 160x120"},
        {"1,6,10,10,20,20,1", avi, "línea 3: el fotograma 6 está después del final del vídeo, que tiene 6"},
        {"1,6,10,10,20,20,1", dir / "a.mkv", "línea 3: el fotograma 6 está después del final del vídeo, que tiene 6"},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / "caras.csv") << "pista,fotograma,x,y,ancho,alto,tapar\n1,0,10,10,20,20,1\n" << c.row << "\n";
        const std::vector<std::string> before = Listing();
        const Outcome o = Run("-q --usar-caras " + Quote(dir / "caras.csv") + " --caras " + Quote(dir / "nuevas.csv") +
                              " -o " + Quote(dir / "copia.mp4") + " " + Quote(c.video));
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, "velmora-export: " + (dir / "caras.csv").string() + ": " + c.says + "\n");
        EXPECT_EQ(Listing(), before) << c.row;
    }
}

// Waits until the copy `name` is being written in `folder`: its hidden temporary file there, grown
// past its first frames. False after a minute without.
static bool CopyIsBeingWritten(const fs::path& folder, const std::string& name)
{
    const auto writing = [&] {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("." + name + ".", 0) == 0 && fs::file_size(entry.path()) > 50000)
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return writing();
}

// Another program (the copies window, another user) takes the copy's name while the copy is
// made: the finished copy is kept under the next free name, said so, and the report names it.
TEST_F(ExportCommand, ANameTakenDuringTheCopyKeepsTheCopyUnderTheNextFreeName)
{
    const fs::path input = dir / "larga.avi";
    testing_support::WriteAvi(input, FaceFrames(60, {320, 240}));
    const fs::path report = dir / "informe.csv", err = dir / "err.txt";

    const std::string program = VELMORA_EXPORT, reportArg = report.string(), inputArg = input.string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-q"), const_cast<char*>("--report"),
                               const_cast<char*>(reportArg.c_str()), const_cast<char*>(inputArg.c_str()), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);

    // Held while the name is taken, so that the copy is still being made then, however fast.
    ASSERT_TRUE(CopyIsBeingWritten(dir.path(), "larga-enmascarado.avi")) << "the copy never started";
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_FALSE(fs::exists(dir / "larga-enmascarado.avi")) << "the copy was complete before the name was taken";
    std::ofstream(dir / "larga-enmascarado.avi") << "de otro programa";
    ASSERT_EQ(kill(pid, SIGCONT), 0);

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(dir / "larga-enmascarado.avi"), "de otro programa");
    const fs::path kept = dir / "larga-enmascarado-2.avi";
    EXPECT_EQ(testing_support::DecodeAll(kept).size(), 60u);
    EXPECT_NE(ReadFile(err).find((dir / "larga-enmascarado.avi").string() +
                                 ": otro archivo ha tomado este nombre mientras se copiaba; la copia se ha guardado como " +
                                 kept.string()),
              std::string::npos)
        << ReadFile(err);
    std::istringstream lines(ReadFile(report));
    std::string line;
    std::getline(lines, line);  // the header
    int bars = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind(kept.string() + ",", 0), 0u) << line;
        ++bars;
    }
    EXPECT_GE(bars, 60);
}

// A signal in the middle of a copy: the program ends within a frame or so, and leaves nothing.
struct SignalCase {
    const char* name;
    int signal;
    int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
class ExportInterrupted : public ExportCommand, public ::testing::WithParamInterface<SignalCase> {
protected:
    // A video whose copy takes long enough to be interrupted, written once for every signal (it
    // took longer to write than the test took to run) and linked into each test's folder.
    static const fs::path& LongVideo()
    {
        static TempDir folder;
        static const fs::path file = [] {
            const fs::path written = folder / "larga.avi";
            testing_support::WriteAvi(written, FaceFrames(400, {640, 480}));
            return written;
        }();
        return file;
    }
    // Starts `velmora-export -q` on `input` (the long video, in the test's folder) and waits until
    // its copy is being written; the process's id, or 0 (a failure added) when it never got there.
    pid_t StartLongCopy(const fs::path& input)
    {
        const std::string program = VELMORA_EXPORT;
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-q"),
                                   const_cast<char*>(input.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return 0;
        }
        if (!CopyIsBeingWritten(dir.path(), "larga-enmascarado.avi")) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the copy never started";
            return 0;
        }
        return pid;
    }
};

TEST_P(ExportInterrupted, EndsPromptlyAndLeavesNoFile)
{
    const fs::path input = dir / "larga.avi";
    ASSERT_TRUE(fs::exists(LongVideo()));
    std::error_code linked;
    fs::create_hard_link(LongVideo(), input, linked);
    if (linked)
        fs::copy_file(LongVideo(), input);
    const std::vector<std::string> before = Listing();

    const pid_t pid = StartLongCopy(input);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, GetParam().signal), 0);
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - signalled > std::chrono::seconds(10)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "still running 10 s after the signal";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    EXPECT_EQ(Listing(), before) << "a file was left behind";
}

const SignalCase kSignals[] = {{"CtrlC", SIGINT, 130}, {"Terminate", SIGTERM, 143}, {"TerminalClosed", SIGHUP, 129}};
INSTANTIATE_TEST_SUITE_P(Signals, ExportInterrupted, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy killed where it can clean up nothing (SIGKILL, a power cut) leaves its hidden file; the
// next copy into that folder removes it, and leaves every other file: a copy still being written
// (its process alive), and a user's own hidden files, one of which looks like ours.
TEST_F(ExportInterrupted, TheNextCopyRemovesWhatAKilledCopyLeft)
{
    const fs::path input = dir / "larga.avi";
    fs::copy_file(LongVideo(), input);
    const pid_t pid = StartLongCopy(input);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::vector<std::string> left;
    for (const std::string& file : Listing()) {
        if (file.rfind(".larga-enmascarado.avi.", 0) == 0)
            left.push_back(file);
    }
    ASSERT_EQ(left.size(), 1u) << "the killed copy left no hidden file";

    const std::vector<std::string> others = {
        ".otra.avi.velmora-" + std::to_string(getpid()) + "-abc123",  // a live process's copy
        ".notas.txt",
        ".notas.txt.velmora-x-abc123",
    };
    for (const std::string& name : others)
        Bytes(dir / name, "de otro");
    // A copy written from another machine into a shared folder: its process is not one of this
    // machine's (here, the killed one's number), but it holds its file.
    const std::string elsewhere = ".remota.avi.velmora-" + std::to_string(pid) + "-abc123";
    const int held = open(Bytes(dir / elsewhere, "de otra máquina").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const fs::path small = Video("corta.avi");
    const Outcome o = Run("-q " + Quote(small));
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> after = Listing();
    EXPECT_EQ(std::count(after.begin(), after.end(), left[0]), 0) << "the killed copy's file is still there";
    for (const std::string& name : others)
        EXPECT_EQ(std::count(after.begin(), after.end(), name), 1) << name << " was removed";
    EXPECT_EQ(std::count(after.begin(), after.end(), elsewhere), 1) << "a file still held was removed";
    close(held);
}

// On a terminal (a pseudo-terminal that script(1) gives it), a bar redrawn in place per file.
TEST_F(ExportCommand, DrawsABarInPlaceOnATerminal)
{
    const fs::path input = Video("toma.avi", 40);
    const fs::path screen = dir / "pantalla.txt";
    const std::string command = Quote(VELMORA_EXPORT) + " " + Quote(input);
    ASSERT_EQ(std::system(("script -qefc " + Quote(command) + " /dev/null >" + Quote(screen) + " </dev/null").c_str()), 0);
    const std::string shown = ReadFile(screen);
    fs::remove(screen);
    // Drawn more than once, each time over the line before, and one line when done.
    size_t draws = 0;
    for (size_t at = shown.find("\rtoma.avi"); at != std::string::npos; at = shown.find("\rtoma.avi", at + 1))
        ++draws;
    EXPECT_GE(draws, 2u) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_NE(shown.find("40/40 fotogramas"), std::string::npos) << shown;
    EXPECT_NE(shown.find("toma.avi"), std::string::npos) << shown;
}

// On a terminal 40 columns wide, the bar is redrawn in place and never wraps.
TEST_F(ExportCommand, FitsANarrowTerminal)
{
    const fs::path input = Video("una toma con un nombre largo.avi", 40);
    const fs::path screen = dir / "pantalla.txt";
    const std::string command = "stty cols 40; " + Quote(VELMORA_EXPORT) + " " + Quote(input);
    ASSERT_EQ(std::system(("script -qefc " + Quote(command) + " /dev/null >" + Quote(screen) + " </dev/null").c_str()), 0);
    const std::string shown = ReadFile(screen);
    size_t longest = 0;
    std::string drawn;
    for (size_t from = 0; from < shown.size();) {
        const size_t end = shown.find_first_of("\r\n", from);
        std::string piece = shown.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const size_t erase = piece.find("\033[K");
        if (erase != std::string::npos)
            piece.erase(erase);
        const size_t columns = std::count_if(piece.begin(), piece.end(), [](char c) { return (c & 0xC0) != 0x80; });
        if (columns > longest) {
            longest = columns;
            drawn = piece;
        }
        from = end == std::string::npos ? shown.size() : end + 1;
    }
    EXPECT_LT(longest, 40u) << "a redraw as wide as the terminal wraps: " << drawn;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_NE(shown.find("40/40"), std::string::npos) << shown;
}

}  // namespace
