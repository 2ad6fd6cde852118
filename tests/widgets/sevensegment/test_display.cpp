// The seven-segment display: the places it shows for a value, its text and
// accessible name, its fitting to its places and its colours on screen.
#include "sevensegment/sevensegmentdisplay.h"
#include "sevensegment/sevensegmentmodel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QtTest/QTest>

#include <clocale>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

struct PlacesCase {
    double value;
    int precision;
    const char* text; // sign place, digit places, "." where the mark is drawn
    bool overflow;
};

// "-19.9 with 1 decimals -> - 19.9"
void PrintTo(const PlacesCase& c, std::ostream* os)
{
    *os << c.value << " with " << c.precision << " decimals -> " << c.text;
}

class DisplayPlaces : public ::testing::TestWithParam<PlacesCase> { };

TEST_P(DisplayPlaces, ShowsSignDigitsMarkAndOverflow)
{
    const PlacesCase c = GetParam();
    const tav::SevenSegmentPlaces places = tav::sevenSegmentPlaces(c.value, c.precision);
    EXPECT_EQ(places.text(QStringLiteral(".")), QString::fromUtf8(c.text));
    EXPECT_EQ(places.overflow, c.overflow);
    EXPECT_EQ(places.markBefore, c.precision > 0 && !c.overflow ? 4 - c.precision : -1);
}

INSTANTIATE_TEST_SUITE_P(Examples, DisplayPlaces,
    ::testing::Values(PlacesCase { 25.0, 1, "+ 25.0", false }, PlacesCase { -19.9, 1, "- 19.9", false },
        PlacesCase { 0.5, 1, "+  0.5", false }, PlacesCase { 999.9, 1, "+999.9", false },
        PlacesCase { 1000.0, 1, "+----", true }, PlacesCase { -1000.0, 1, "-----", true },
        PlacesCase { 0.0, 1, "+  0.0", false }, PlacesCase { 300.0, 0, "+ 300", false },
        // Rounding decides the overflow: 999.96 is 1000.0 with one decimal.
        PlacesCase { 999.96, 1, "+----", true }, PlacesCase { 999.94, 1, "+999.9", false },
        PlacesCase { 9999.0, 0, "+9999", false }, PlacesCase { 10000.0, 0, "+----", true },
        PlacesCase { -0.04, 1, "-  0.0", false }, PlacesCase { 0.0, 0, "+   0", false }),
    [](const ::testing::TestParamInfo<PlacesCase>& info) {
        QString name = QString::number(info.param.value, 'f', 2) + QStringLiteral("p%1").arg(info.param.precision);
        name.replace(QLatin1Char('-'), QLatin1String("minus")).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("n%1_").arg(info.index).toStdString() + name.toStdString();
    });

TEST(DisplayPlaces, NonFiniteValuesOverflowInsteadOfFailing)
{
    for (double v : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::quiet_NaN(), 1e300 }) {
        const tav::SevenSegmentPlaces places = tav::sevenSegmentPlaces(v, 1);
        EXPECT_TRUE(places.overflow) << v;
        EXPECT_EQ(places.text(QStringLiteral(".")).mid(1), QStringLiteral("----"));
    }
}

TEST(DisplayPlaces, TextUsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(tav::sevenSegmentPlaces(25.0, 1).text(QStringLiteral(",")), QStringLiteral("+ 25,0"));
    // U+066B, the Arabic decimal separator (Pashto, Dari): two bytes in UTF-8.
    EXPECT_EQ(tav::sevenSegmentPlaces(100.0, 1).text(QStringLiteral("\u066B")), QStringLiteral("+100\u066B0"));
}

// The C library's number format as Qt leaves it (QApplication calls
// setlocale), set to glibc's ps_AF, whose decimal separator U+066B takes two
// bytes. The build compiles the locale from glibc's sources into a folder of
// its own (tests/CMakeLists.txt), so the test needs no locale installed on
// the system.
class PashtoCLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString locales = QStringLiteral(TAV_TEST_LOCALES);
        ASSERT_TRUE(QFileInfo::exists(locales + QStringLiteral("/ps_AF.UTF-8/LC_NUMERIC")))
            << "the build made no ps_AF locale (packages libc-bin and locales)";
        m_oldLocPath = qgetenv("LOCPATH");
        qputenv("LOCPATH", QFile::encodeName(locales));
        m_oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
        ASSERT_NE(std::setlocale(LC_NUMERIC, "ps_AF.UTF-8"), nullptr);
        ASSERT_STREQ(std::localeconv()->decimal_point, "\xD9\xAB");
    }
    void TearDown() override
    {
        std::setlocale(LC_NUMERIC, m_oldNumeric.c_str());
        if (m_oldLocPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", m_oldLocPath);
    }

private:
    QByteArray m_oldLocPath;
    std::string m_oldNumeric;
};

TEST_F(PashtoCLocale, PlacesDoNotDependOnTheCLibrarysSeparator)
{
    EXPECT_EQ(tav::sevenSegmentPlaces(25.0, 1).text(QStringLiteral(".")), QStringLiteral("+ 25.0"));
    EXPECT_EQ(tav::sevenSegmentPlaces(100.0, 1).text(QStringLiteral(".")), QStringLiteral("+100.0"));
    EXPECT_EQ(tav::sevenSegmentPlaces(-999.9, 1).text(QStringLiteral(".")), QStringLiteral("-999.9"));
    EXPECT_TRUE(tav::sevenSegmentPlaces(1000.0, 1).overflow);
    EXPECT_EQ(tav::sevenSegmentPlaces(0.5, 1).text(QStringLiteral(".")), QStringLiteral("+  0.5"));
}

// The display draws the user's decimal separator (Qt's default locale) as its
// mark, whatever its length.
TEST(SevenSegmentDisplay, ShowsTheUsersDecimalSeparator)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Pashto, QLocale::Afghanistan));
    tav::SevenSegmentDisplay d;
    d.setPrecision(1);
    d.setValue(25.0);
    const QString at25 = d.text();
    d.setValue(100.0);
    const QString at100 = d.text();
    QLocale::setDefault(before);
    EXPECT_EQ(at25, QStringLiteral("+ 25\u066B0"));
    EXPECT_EQ(at100, QStringLiteral("+100\u066B0"));
    EXPECT_EQ(d.places().markBefore, 3);
}

TEST(SevenSegmentDisplay, ExposesItsTextAsAccessibleName)
{
    tav::SevenSegmentDisplay d;
    d.setPrecision(1);
    d.setValue(-19.9);
    EXPECT_EQ(d.text(), QStringLiteral("- 19.9"));
    EXPECT_EQ(d.accessibleName(), d.text());
    d.setValue(1000.0);
    EXPECT_EQ(d.text(), QStringLiteral("+----"));
    EXPECT_DOUBLE_EQ(d.value(), 1000.0);
}

TEST(SevenSegmentDisplay, FitsToItsPlacesOnlyWhenThePrecisionChanges)
{
    tav::SevenSegmentDisplay d;
    d.setGeometry(170, 14, 119, 43);
    d.setPrecision(0); // unchanged: the laid-out size stays
    EXPECT_EQ(d.size(), QSize(119, 43));
    d.setPrecision(1);
    EXPECT_EQ(d.size(), QSize(84, 28));
    EXPECT_EQ(d.precision(), 1);
}

TEST(SevenSegmentDisplay, RepaintsOnlyWhenTheShownTextChanges)
{
    struct Counting : tav::SevenSegmentDisplay {
        int paints = 0;
        void paintEvent(QPaintEvent* e) override
        {
            ++paints;
            tav::SevenSegmentDisplay::paintEvent(e);
        }
    } d;
    d.setPrecision(1);
    d.setValue(25.0);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::qWait(50);
    const int before = d.paints;
    d.setValue(25.04); // still "+ 25.0"
    QCoreApplication::processEvents();
    EXPECT_EQ(d.paints, before);
    d.setValue(25.1);
    QCoreApplication::processEvents();
    EXPECT_GT(d.paints, before);
}

TEST(SevenSegmentDisplay, PaintsLitAndUnlitSegmentsOnBlack)
{
    tav::SevenSegmentDisplay d;
    d.setSegmentColor(QColor(0, 255, 0));
    d.setPrecision(1);
    d.setValue(25.0);
    EXPECT_EQ(d.offSegmentColor(), QColor(0, 85, 0));
    QImage image(d.size(), QImage::Format_RGB32);
    d.render(&image);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black)); // margin
    int lit = 0, unlit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            lit += c == QColor(0, 255, 0);
            unlit += c == QColor(0, 85, 0);
        }
    EXPECT_GT(lit, 50);
    EXPECT_GT(unlit, 20); // e.g. the blank place and the unlit segments of "2"
    // The sign place's middle is lit for plus.
    const int signCentreX = 5 + 5 * (image.width() - 10) / 74;
    EXPECT_EQ(image.pixelColor(signCentreX, image.height() / 2), QColor(0, 255, 0));
}

} // namespace
