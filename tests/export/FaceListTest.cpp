// The file of faces a copy writes and is made again from: what it reads, what it refuses and why,
// and that what it writes reads back as the very faces written.
#include "FaceList.h"
#include "Media.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>

namespace {

using faces::Detector;
using exporter::FaceList;
using exporter::FaceRow;

const std::string kHeader = FaceList::kHeader;

struct Refused {
    const char* name;
    std::string text;
    const char* said;  // what the error says, line and reason
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedList : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedList, SaysTheLineAndWhy)
{
    try {
        FaceList::Parse(GetParam().text, "caras.csv");
        FAIL() << "read";
    } catch (const exporter::ExportError& e) {
        EXPECT_EQ(e.File(), "caras.csv");
        EXPECT_EQ(std::string(e.what()).find(GetParam().said), 0u) << e.what();
    }
}

const Refused kRefused[] = {
    {"Empty", "", "no tiene la línea de cabecera"},
    {"BlankLinesOnly", "\n \n", "no tiene la línea de cabecera"},
    {"NoCoverColumn", "pista,fotograma,x,y,ancho,alto\n", "línea 1: falta la columna «tapar»"},
    {"NoTrackColumn", "fotograma,x,y,ancho,alto,tapar\n", "línea 1: falta la columna «pista»"},
    // A misspelt column would otherwise be left out unseen.
    {"UnknownColumn", "pista,fotograma,x,y,ancho,alto,tapar,tapr\n", "línea 1: columna desconocida «tapr»"},
    {"ColumnTwice", "pista,fotograma,x,y,ancho,alto,tapar,x\n", "línea 1: la columna «x» está dos veces"},
    {"FieldMissing", kHeader + "\n1,0,10,10,20,20,1\n", "línea 2: tiene 7 campos y la cabecera 15"},
    {"NegativeTrack", "pista,fotograma,x,y,ancho,alto,tapar\n-1,0,1,1,5,5,1\n", "línea 2: la pista no es un número entero"},
    {"FrameNotWhole", "pista,fotograma,x,y,ancho,alto,tapar\n1,2.5,1,1,5,5,1\n", "línea 2: el fotograma no es un número entero"},
    // A spreadsheet in Spanish writes decimal commas: the line is refused, not read as other columns.
    {"DecimalComma", "pista,fotograma,x,y,ancho,alto,tapar\n1,0,\"10,5\",1,5,5,1\n", "línea 2: x no es un número (con punto decimal) («10,5»)"},
    {"NotANumber", "pista,fotograma,x,y,ancho,alto,tapar\n1,0,1,nan,5,5,1\n", "línea 2: y no es un número"},
    {"Infinite", "pista,fotograma,x,y,ancho,alto,tapar\n1,0,1,1,inf,5,1\n", "línea 2: el ancho no es un número"},
    {"ZeroWidth", "pista,fotograma,x,y,ancho,alto,tapar\n1,0,1,1,0,5,1\n", "línea 2: el ancho y el alto son mayores que 0"},
    {"NegativeHeight", "pista,fotograma,x,y,ancho,alto,tapar\n1,0,1,1,5,-5,1\n", "línea 2: el ancho y el alto son mayores que 0"},
    {"CoverEmpty", "pista,fotograma,x,y,ancho,alto,tapar\n1,0,1,1,5,5,\n", "línea 2: falta tapar"},
    {"CoverTwo", "pista,fotograma,x,y,ancho,alto,tapar\n1,0,1,1,5,5,2\n", "línea 2: tapar es 0 o 1 («2»)"},
    {"OneEye", "pista,fotograma,x,y,ancho,alto,tapar,ojo_der_x,ojo_der_y\n1,0,1,1,5,5,1,2,2\n", "línea 2: los ojos van los cuatro"},
    {"UnknownDetector", kHeader + "\n1,0,1,1,5,5,1,,,,,,red,0,1\n", "línea 2: el detector es «modelo» o «cascada» («red»)"},
    {"TurnedYes", kHeader + "\n1,0,1,1,5,5,1,,,,,,modelo,sí,1\n", "línea 2: girada es 0 o 1"},
    // The line named is the file's, blank lines counted.
    {"LineAfterBlankLines", "pista,fotograma,x,y,ancho,alto,tapar\n\n1,0,1,1,5,5,1\n\r\n1,x,1,1,5,5,1\n", "línea 5: el fotograma"},
};
INSTANTIATE_TEST_SUITE_P(Files, RefusedList, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// What a person writes by hand or a spreadsheet saves: the seven columns in any order, quotes,
// spaces, Windows line ends and the mark a spreadsheet puts first. A face added with its box
// alone gets its eyes where the face model puts a frontal face's.
TEST(FaceListRead, TakesWhatASpreadsheetWritesAndPlacesTheEyesOfAFaceAdded)
{
    const FaceList list = FaceList::Parse("\xEF\xBB\xBF" "tapar,alto,ancho,y,x,fotograma,pista\r\n"
                                          "1, 100 ,\"80\",20,10,3,7\r\n"
                                          "0,50,40,0,0,3,8\r\n",
                                          "caras.csv");
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_TRUE(list.At(0).empty());
    const std::vector<FaceRow> rows = list.At(3);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].track, 7);
    EXPECT_TRUE(rows[0].cover);
    EXPECT_FALSE(rows[1].cover);
    EXPECT_TRUE(rows[0].found);
    EXPECT_EQ(rows[0].face.box, cv::Rect2f(10, 20, 80, 100));
    EXPECT_EQ(rows[0].face.by, Detector::Model);
    EXPECT_FALSE(rows[0].face.turned);
    EXPECT_NEAR(rows[0].face.rightEye.x, 10 + 0.32 * 80, 1e-3);
    EXPECT_NEAR(rows[0].face.leftEye.x, 10 + 0.67 * 80, 1e-3);
    EXPECT_NEAR(rows[0].face.rightEye.y, 20 + 0.38 * 100, 1e-3);
    EXPECT_EQ(rows[0].face.rightEye.y, rows[0].face.leftEye.y);
}

// Every row written reads back as the same face, bit for bit: a copy made again from an unchanged
// file paints from the same numbers.
TEST(FaceListRead, WhatIsWrittenReadsBackExactly)
{
    faces::Face model;
    model.box = {291.92932f, 76.829431f, 80.376884f, 92.4355f};
    model.by = Detector::Model;
    model.rightEye = {317.906863f, 116.0323642f};
    model.leftEye = {1.0f / 3, 1e-7f};
    model.turned = true;
    faces::Face cascade;
    cascade.box = {12, 30, 64, 64};
    cascade.by = Detector::Cascade;
    const FaceRow rows[] = {{1, 0, 0.0, model, true, true}, {12, 4, 0.1333333, cascade, false, false},
                            {3, 5, std::nan(""), model, true, false}};
    std::string text = kHeader + "\n";
    for (const FaceRow& row : rows)
        text += FaceList::Line(row) + "\n";
    const FaceList list = FaceList::Parse(text, "caras.csv");
    ASSERT_EQ(list.Size(), 3u);
    for (const FaceRow& row : rows) {
        const std::vector<FaceRow> read = list.At(row.frame);
        ASSERT_EQ(read.size(), 1u) << text;
        EXPECT_EQ(read[0].track, row.track);
        EXPECT_EQ(read[0].cover, row.cover);
        EXPECT_EQ(read[0].found, row.found);
        EXPECT_EQ(read[0].face.by, row.face.by);
        EXPECT_EQ(read[0].face.box, row.face.box) << FaceList::Line(row);
        EXPECT_EQ(read[0].face.turned, row.face.turned);
        if (row.face.by == Detector::Model) {
            EXPECT_EQ(read[0].face.rightEye, row.face.rightEye) << FaceList::Line(row);
            EXPECT_EQ(read[0].face.leftEye, row.face.leftEye) << FaceList::Line(row);
        }
    }
}

// Checked against the video: a box wholly outside its frames, a frame past its last.
TEST(FaceListCheck, ABoxOutsideTheFrameOrAFramePastTheEndIsRefusedWithItsLine)
{
    const FaceList list = FaceList::Parse("pista,fotograma,x,y,ancho,alto,tapar\n"
                                          "1,0,-10,-10,20,20,1\n"   // half out: a face at the edge
                                          "1,9,150,100,20,20,1\n"
                                          "2,3,160,20,20,20,1\n",   // right of a 160 px frame
                                          "caras.csv");
    EXPECT_NO_THROW(list.CheckPlaces({200, 120}));
    try {
        list.CheckPlaces({160, 120});
        ADD_FAILURE() << "a box outside the frame";
    } catch (const exporter::ExportError& e) {
        EXPECT_STREQ(e.what(), "línea 4: la cara (160, 20, 20x20) queda fuera del fotograma, de 160x120");
    }
    EXPECT_NO_THROW(list.CheckLength(10));
    try {
        list.CheckLength(9);
        ADD_FAILURE() << "a frame past the end";
    } catch (const exporter::ExportError& e) {
        EXPECT_STREQ(e.what(), "línea 3: el fotograma 9 está después del final del vídeo, que tiene 9");
    }
}

// What is no file of faces is said so, and never read without end.
TEST(FaceListRead, OnlyARegularFileIsRead)
{
    testing_support::TempDir dir;
    try {
        FaceList::Read(dir.path().string());
        ADD_FAILURE() << "a folder read";
    } catch (const exporter::ExportError& e) {
        EXPECT_STREQ(e.what(), "no es un archivo de caras (CSV)");
    }
    try {
        FaceList::Read("/dev/zero");
        ADD_FAILURE() << "a device read";
    } catch (const exporter::ExportError& e) {
        EXPECT_STREQ(e.what(), "no es un archivo de caras (CSV)");
    }
    try {
        FaceList::Read((dir.path() / "falta.csv").string());
        ADD_FAILURE() << "a missing file read";
    } catch (const exporter::ExportError& e) {
        EXPECT_EQ(e.File(), (dir.path() / "falta.csv").string());
    }
}

// The tracks that are one face get one number: two looks at one face (an upright one and a turned
// one, overlapping all along) are joined; two people who pass each other (overlapping in a frame
// of the six they share) are not; a row repeated in its frame goes; numbers follow first sight.
TEST(FaceListJoin, TracksOfOneFaceAreOneAndPassersByStayApart)
{
    const auto row = [](int64_t track, int64_t frame, float x, float width = 40) {
        FaceRow r;
        r.track = track;
        r.frame = frame;
        r.face.box = {x, 10, width, width};
        return r;
    };
    std::vector<FaceRow> rows;
    for (int64_t f = 0; f < 6; ++f) {
        rows.push_back(row(30, f, 100));             // a face, found upright
        rows.push_back(row(31, f, 104, 34));          // and turned, inside it
        rows.push_back(row(12, f, 10 + 20.0f * f));   // a passer-by walking right
        rows.push_back(row(13, f, 110 - 20.0f * f));  // and another walking left: they meet at f 2.5
    }
    rows.push_back(row(30, 5, 100));  // the same cover twice in a frame
    std::vector<FaceRow> joined = rows;
    FaceList::JoinTracks(joined);
    EXPECT_EQ(joined.size(), rows.size() - 1);
    std::map<int64_t, std::set<int64_t>> tracksOf;  // by the track given
    for (size_t i = 0, j = 0; i < rows.size() && j < joined.size(); ++i) {
        if (i == rows.size() - 1)
            break;
        tracksOf[rows[i].track].insert(joined[j++].track);
    }
    for (const auto& [track, numbers] : tracksOf)
        EXPECT_EQ(numbers.size(), 1u) << "track " << track << " split";
    EXPECT_EQ(*tracksOf[30].begin(), *tracksOf[31].begin());
    EXPECT_NE(*tracksOf[12].begin(), *tracksOf[13].begin());
    EXPECT_NE(*tracksOf[12].begin(), *tracksOf[30].begin());
    // Numbered as first seen in frame 0: the face, then the two passers-by.
    EXPECT_EQ(*tracksOf[30].begin(), 1);
    EXPECT_EQ(*tracksOf[12].begin(), 2);
    EXPECT_EQ(*tracksOf[13].begin(), 3);
}

}  // namespace
