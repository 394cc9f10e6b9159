// Block headers: widening after reading, narrowing for writing, the layout checks that keep a
// bad header from being read out of bounds, header building and the format's texts.
#include "format/blocks.h"

#include "common/crc.h"
#include "format/authenticity.h"
#include "format_support.h"
#include "platform/files.h"

#include <algorithm>

using namespace koz_test;

namespace {

// Adds nothing to FormatTest; the tests use its load() and dir_. load() copies at most sizeof
// h.bytes, so an image larger than the buffer arrives cut while its size field keeps the full
// value.
class BlocksTest : public FormatTest {};

// Sets the variable parts and many fixed fields to recognisable values, so a field read from the
// wrong offset shows up. `wide` is left to the caller, who picks the 32-bit or the 64-bit form of
// the same file.
FileSpec sample_file() {
    FileSpec f;
    f.name = "dir\\sub\\a.txt";
    f.data = to_bytes("hello, world");
    f.time = dos_time(2005, 3, 1, 7, 4, 10);
    f.attributes = ATTR_ARCHIVE | ATTR_READONLY;
    f.technique = 1;
    f.level = 3;
    f.parameter = 5;
    f.flags = FILE_SOLID;
    f.comment = {1, 2, 3, 4};
    return f;
}

// The widened image without its check.
Bytes widened_without_check(const BlockHeader& h) {
    // The check is the first two bytes. What remains starts at the size field, and total_size() is
    // header_size() plus the four bytes of check and size field.
    return Bytes(h.bytes + 2, h.bytes + h.total_size());
}

} // namespace

TEST_F(BlocksTest, Type1AndType3OfOneFileWidenToHeadersDifferingOnlyInTheCheck) {
    FileSpec f = sample_file();
    f.wide = false;
    BlockHeader narrow = load(file_header_bytes(f));
    f.wide = true;
    BlockHeader wide = load(file_header_bytes(f));
    ASSERT_EQ(narrow.type(), BLOCK_FILE32);
    // The fixed size already includes the name length field, so the 2 is the comment's size field.
    // Here the variable part is 13 + 2 + 4 = 19 bytes.
    ASSERT_EQ(narrow.header_size(), FILE32_FIXED_SIZE + f.name.size() + 2 + f.comment.size());

    ASSERT_EQ(verify_and_widen(narrow), HEADER_OK);
    ASSERT_EQ(verify_and_widen(wide), HEADER_OK);
    EXPECT_EQ(widened_without_check(narrow), widened_without_check(wide));
    // Widening does not recompute the check: if it did, these two headers, identical in all other
    // bytes, would have equal checks. A widened header therefore still carries the check of the
    // bytes that were read.
    EXPECT_NE(narrow.check(), wide.check());

    EXPECT_EQ(narrow.type(), BLOCK_FILE64);
    EXPECT_TRUE(narrow.has_flag(FLAG_64BIT));
    EXPECT_EQ(narrow.packed_size(), f.data.size());
    EXPECT_EQ(narrow.unpacked_size(), f.data.size());
    EXPECT_EQ(narrow.file_time(), f.time);
    EXPECT_EQ(narrow.attributes(), f.attributes);
    EXPECT_EQ(narrow.file_crc(), crc_of(f.data.data(), f.data.size()));
    EXPECT_EQ(narrow.technique(), 1);
    EXPECT_EQ(narrow.level(), 3);
    EXPECT_EQ(narrow.dictionary_exponent(), 15);
    EXPECT_EQ(narrow.name(), f.name);
    auto c = narrow.comment();
    EXPECT_EQ(Bytes(c.begin(), c.end()), f.comment);
}

TEST_F(BlocksTest, Type2WidensToType4) {
    ArchiveBuilder a, b;
    // Ten different values, so that trailing fields copied to a wrong position in the wider header
    // cannot compare equal by chance.
    Bytes fields = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    a.recovery(BLOCK_RECOVERY32, 123456, Bytes(40, 1), fields);
    b.recovery(BLOCK_RECOVERY64, 123456, Bytes(40, 1), fields);
    BlockHeader h2 = load(a.bytes()), h4 = load(b.bytes());
    ASSERT_EQ(h2.header_size(), RECOVERY32_SIZE);
    ASSERT_EQ(verify_and_widen(h2), HEADER_OK);
    ASSERT_EQ(verify_and_widen(h4), HEADER_OK);
    EXPECT_EQ(h2.type(), BLOCK_RECOVERY64);
    EXPECT_EQ(h2.header_size(), RECOVERY64_SIZE);
    EXPECT_EQ(widened_without_check(h2), widened_without_check(h4));
    EXPECT_EQ(h2.recovery_length(), 40u);
    EXPECT_EQ(h2.protected_length(), 123456u);
    EXPECT_TRUE(is_signature(h2.bytes + OFS_RECOVERY_SIGNATURE));
    EXPECT_EQ(h2.data_size(), 40u);
}

TEST_F(BlocksTest, NarrowingBoundaries) {
    // The cases sit on both sides of each limit: an unpacked size of 0xF0000000 still narrows,
    // 0xF0000001 does not. 5 << 32 and 1 << 32 have all-zero low halves, so a comparison made on
    // 32 bits would see 0 and narrow them wrongly. Type 5 stays as it is even with small values.
    struct Case {
        uint8_t type;
        uint64_t value; // unpacked size (type 3) or protected length (4, 5)
        uint64_t run;   // packed size / recovery length
        uint8_t written_type;
    } cases[] = {
        {BLOCK_FILE64, 0, 0, BLOCK_FILE32},
        {BLOCK_FILE64, 0xF0000000u, 5, BLOCK_FILE32},
        {BLOCK_FILE64, 0xF0000001u, 5, BLOCK_FILE64},
        {BLOCK_FILE64, uint64_t(5) << 32, 5, BLOCK_FILE64},
        // A packed size beyond 32 bits is never cut, whatever the unpacked size.
        {BLOCK_FILE64, 100, uint64_t(1) << 32, BLOCK_FILE64},
        {BLOCK_RECOVERY64, 0xFFF00000u, 7, BLOCK_RECOVERY32},
        {BLOCK_RECOVERY64, 0xFFF00001u, 7, BLOCK_RECOVERY64},
        {BLOCK_RECOVERY2, 10, 7, BLOCK_RECOVERY2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.value);
        BlockHeader h;
        if (c.type == BLOCK_FILE64) {
            FileHeaderFields f;
            f.name = "name.bin";
            f.packed_size = c.run;
            f.unpacked_size = c.value;
            f.time = 0x12345678;
            f.crc = 0xCAFEBABE;
            f.comment = {0xAA, 0xBB};
            ASSERT_TRUE(build_file_header(f, h));
        } else {
            size_t size = c.type == BLOCK_RECOVERY2 ? RECOVERY2_SIZE : RECOVERY64_SIZE;
            // Recovery headers are assembled by hand here. The size passed in leaves out the
            // four-byte prefix, which is why the fill loop below runs to 4 + size.
            init_header(h, c.type, FLAG_ADDSIZE | FLAG_64BIT, uint16_t(size));
            h.set_u64(OFS_RECOVERY_LENGTH, c.run);
            std::memcpy(h.bytes + OFS_RECOVERY_SIGNATURE, archive_signature(), SIGNATURE_LENGTH);
            h.set_u64(OFS_RECOVERY_PROTECTED, c.value);
            // Each trailing byte holds its own offset, so a shift during narrowing or widening
            // changes what is compared at the end.
            for (size_t i = OFS_RECOVERY_FIELDS; i < 4 + size; i++) h.set_u8(i, uint8_t(i));
        }
        Bytes written = narrow_header(h);
        BlockHeader back = load(written);
        EXPECT_EQ(back.type(), c.written_type);
        bool narrowed = c.written_type != c.type;
        // Two 64-bit sizes each lose their upper four bytes, which makes a narrowed header 8 bytes
        // shorter. One that keeps its type keeps its length and FLAG_64BIT too.
        EXPECT_EQ(written.size(), h.total_size() - (narrowed ? 8 : 0));
        EXPECT_EQ(back.has_flag(FLAG_64BIT), !narrowed);
        // The check is computed over the bytes as written.
        EXPECT_TRUE(header_check_matches(back));
        // Reading it back gives the 64-bit header again, apart from the check.
        ASSERT_EQ(verify_and_widen(back), HEADER_OK);
        // Narrowing followed by widening must lose nothing. The check is left out because a
        // narrowed header's check covers the 32-bit bytes.
        EXPECT_EQ(widened_without_check(back), widened_without_check(h));
    }
}

TEST_F(BlocksTest, LayoutChecksRejectHeadersWhoseFieldsDoNotFit) {
    auto main_with = [](const MainSpec& s) { return main_header_bytes(s); };
    struct Case {
        const char* what;
        Bytes bytes;
        HeaderStatus expected;
    };
    std::vector<Case> cases;

    MainSpec m;
    m.av_text = "identity";
    m.comment = {1, 2, 3, 4};
    // The unmodified header comes first, to show that the rejections below come from the altered
    // bytes and not from the fixture.
    cases.push_back({"sound main header", main_with(m), HEADER_OK});
    {
        Bytes b = main_with(m);
        b[4 + OFS_MAIN_AV_LENGTH - 4] = 200; // text length beyond the header
        // The check has to be made right again after each alteration; otherwise a HEADER_BAD_CHECK
        // could hide whether the layout test works. Here an 8-byte text claims 200 bytes in a
        // header of 27 + 8 + 2 + 4 = 41.
        reseal(b);
        cases.push_back({"authenticity text too long", b, HEADER_BAD_LAYOUT});
    }
    {
        Bytes b = main_with(m);
        size_t at = OFS_MAIN_AV_TEXT + m.av_text.size();
        // The comment size follows the text directly, low byte first: FF 7F reads as 0x7FFF, or
        // 32767 bytes, where 4 are present.
        b[at] = 0xFF; // comment size beyond the header
        b[at + 1] = 0x7F;
        reseal(b);
        cases.push_back({"main comment too long", b, HEADER_BAD_LAYOUT});
    }
    {
        MainSpec s;
        Bytes b = main_with(s);
        // The size field and the buffer shrink together, so the header agrees with its own length
        // and fails purely for lacking part of the fixed fields.
        b[2] = 26; // one byte short of the fixed main header
        b[3] = 0;
        b.resize(4 + 26);
        reseal(b);
        cases.push_back({"main header short", b, HEADER_BAD_LAYOUT});
    }
    {
        MainSpec s;
        s.comment = {1, 2};
        Bytes b = main_with(s);
        // FLAG_COMMENT but no room for the comment size.
        b.resize(4 + MAIN_FIXED_SIZE);
        // With no authenticity text, the comment size would start right after the fixed part.
        // Ending the header there leaves the flag set and zero bytes for the field it promises.
        b[2] = uint8_t(MAIN_FIXED_SIZE);
        b[3] = 0;
        reseal(b);
        cases.push_back({"comment size missing", b, HEADER_BAD_LAYOUT});
    }
    FileSpec f = sample_file();
    for (bool wide : {false, true}) {
        f.wide = wide;
        Bytes b = file_header_bytes(f);
        cases.push_back({"sound file header", b, HEADER_OK});
        Bytes name = b;
        // In the 32-bit header the packed and unpacked sizes take four bytes less each, so the
        // name length lies 8 bytes earlier.
        size_t at = wide ? OFS_FILE_NAME_LENGTH : OFS_FILE_NAME_LENGTH - 8;
        name[at] = 0xF0; // name length beyond the header
        name[at + 1] = 0x00;
        reseal(name);
        cases.push_back({"name too long", name, HEADER_BAD_LAYOUT});
        Bytes comment = b;
        // Skips the two-byte name length and the 13 name bytes to reach the comment size. The
        // bytes 00 01 written there mean 256, against a real comment of 4 bytes.
        size_t cat = at + 2 + f.name.size();
        comment[cat] = 0x00;
        comment[cat + 1] = 0x01;
        reseal(comment);
        cases.push_back({"file comment too long", comment, HEADER_BAD_LAYOUT});
        Bytes flag = b;
        // Byte 5 is the low byte of the flags, after the four-byte prefix and the type.
        flag[5] ^= FLAG_64BIT; // type 1 with FLAG_64BIT, type 3 without
        reseal(flag);
        cases.push_back({"64-bit flag disagrees with the type", flag, HEADER_BAD_LAYOUT});
        Bytes shortened = b;
        size_t fixed = wide ? FILE64_FIXED_SIZE : FILE32_FIXED_SIZE;
        // The name length is the last fixed field, so dropping one byte cuts it in half.
        shortened.resize(4 + fixed - 1);
        shortened[2] = uint8_t(fixed - 1);
        shortened[3] = 0;
        reseal(shortened);
        cases.push_back({"file header short", shortened, HEADER_BAD_LAYOUT});
    }
    for (uint8_t type : {BLOCK_RECOVERY32, BLOCK_RECOVERY64, BLOCK_RECOVERY2}) {
        ArchiveBuilder r;
        // The recovery data is left empty so that the block ends with its header. With data behind
        // it, the pop_back() below would remove a data byte instead of a header byte.
        r.recovery(type, 1, {});
        Bytes b = r.bytes();
        cases.push_back({"sound recovery record", b, HEADER_OK});
        b[2] = uint8_t(b[2] - 1);
        b.pop_back();
        reseal(b);
        cases.push_back({"recovery record short", b, HEADER_BAD_LAYOUT});
    }
    {
        // FLAG_ADDSIZE promises a four-byte size and the body has two. The next case has exactly
        // four and passes, so an unknown type by itself is no reason for rejection.
        Bytes b = block_bytes(9, FLAG_ADDSIZE, {1, 2});
        cases.push_back({"unknown type without room for its size", b, HEADER_BAD_LAYOUT});
        Bytes ok = block_bytes(9, FLAG_ADDSIZE, {1, 2, 3, 4});
        cases.push_back({"unknown type with a 32-bit size", ok, HEADER_OK});
    }

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockHeader h = load(c.bytes);
        EXPECT_EQ(verify_and_widen(h), c.expected);
        if (c.expected == HEADER_OK) {
            // The variable fields of a sound header lie inside it.
            auto cm = h.comment();
            if (!cm.empty()) {
                // comment() points into h.bytes, so its distance from the start plus its length
                // gives the offset where it ends.
                EXPECT_LE(size_t(cm.data() - h.bytes) + cm.size(), h.total_size());
            }
            // Blocks that are neither file nor main headers have no text checked here; the 0 makes
            // the comparison below hold for them.
            size_t fields_end = h.is_file()   ? OFS_FILE_NAME + h.name().size()
                                : h.is_main() ? OFS_MAIN_AV_TEXT + h.av_text().size()
                                              : 0;
            EXPECT_LE(fields_end, h.total_size());
        }
    }
}

TEST_F(BlocksTest, HeaderSizeAboveTheLimitIsBrokenWhateverItsCheck) {
    for (size_t size : {MAX_HEADER_SIZE, MAX_HEADER_SIZE + 1, size_t(0xFFFF)}) {
        SCOPED_TRACE(size);
        // The size field counts the type byte and two flag bytes, hence 3 less for the body.
        // 0xFFFF is the largest value the 16-bit field can hold.
        Bytes body(size - 3, 0);
        Bytes b = block_bytes(7, 0, body); // a block of no known type, check correct
        BlockHeader h = load(b);
        ASSERT_EQ(h.header_size(), size);
        HeaderStatus expected = size <= MAX_HEADER_SIZE ? HEADER_OK : HEADER_BAD_LAYOUT;
        EXPECT_EQ(verify_and_widen(h), expected);
        // Above the limit the answer is false although the stored check is correct: the buffer
        // does not hold such a header whole, so there is nothing complete to compute a check over.
        EXPECT_EQ(header_check_matches(h), size <= MAX_HEADER_SIZE);
    }
}

TEST_F(BlocksTest, HeaderReadAtAnOffset) {
    Bytes block = block_bytes(7, 0, Bytes(20, 0x5A));             // 4-byte prefix + 23-byte header
    // 3 bytes of type and flags plus MAX_HEADER_SIZE - 2 of body give MAX_HEADER_SIZE + 1.
    Bytes big = block_bytes(7, 0, Bytes(MAX_HEADER_SIZE - 2, 0)); // size field one too large
    Bytes junk = {1, 2, 3};
    Bytes after_junk = junk;
    after_junk.insert(after_junk.end(), block.begin(), block.end());
    // HEADER_READ_END means that not one byte exists at the offset, as at 3 + 27 = 30 in a file of
    // 30 bytes. Once some bytes are there but give no usable header, the status is
    // HEADER_READ_SHORT.
    struct Case {
        const char* what;
        Bytes file;
        uint64_t offset;
        HeaderReadStatus expected;
    } cases[] = {
        {"whole header after junk", after_junk, 3, HEADER_READ_OK},
        {"nothing at the offset", after_junk, junk.size() + block.size(), HEADER_READ_END},
        {"offset past the end", junk, 100, HEADER_READ_END},
        {"part of a prefix", Bytes(block.begin(), block.begin() + 2), 0, HEADER_READ_SHORT},
        {"header cut short", Bytes(block.begin(), block.end() - 1), 0, HEADER_READ_SHORT},
        {"size above the limit", big, 0, HEADER_READ_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir_.file("blocks.bin");
        ASSERT_TRUE(write_file(path, c.file));
        FileDescriptor fd(open_read(path));
        ASSERT_TRUE(fd.valid());
        BlockHeader h;
        EXPECT_EQ(read_block_header_at(fd.get(), c.offset, h), c.expected);
        if (c.expected == HEADER_READ_OK) {
            // All 27 bytes, prefix included, must arrive as they are in the file.
            EXPECT_TRUE(std::equal(block.begin(), block.end(), h.bytes));
        }
    }
    BlockHeader h;
    // An error must not look like the end of the file, or a caller would take a failed read for a
    // complete archive.
    EXPECT_EQ(read_block_header_at(-1, 0, h), HEADER_READ_SHORT); // a read error
}

TEST_F(BlocksTest, CheckMismatchIsReportedButTheSoundHeaderIsStillWidened) {
    FileSpec f = sample_file();
    Bytes b = file_header_bytes(f);
    // Flips one bit of the stored check and leaves the fields alone, so the layout stays sound.
    b[0] ^= 1;
    BlockHeader h = load(b);
    EXPECT_EQ(verify_and_widen(h), HEADER_BAD_CHECK);
    // The type has changed from 1 to 3 despite the failed check, so a caller that chooses to go on
    // after HEADER_BAD_CHECK can use the 64-bit accessors.
    EXPECT_EQ(h.type(), BLOCK_FILE64);
    EXPECT_EQ(h.name(), f.name);
}

TEST_F(BlocksTest, UnknownBlockWithA32BitSizeGetsA64BitSize) {
    Bytes b = block_bytes(9, FLAG_ADDSIZE, {0x10, 0x20, 0x30, 0x40, 0xEE});
    BlockHeader h = load(b);
    ASSERT_EQ(verify_and_widen(h), HEADER_OK);
    EXPECT_TRUE(h.has_flag(FLAG_64BIT));
    EXPECT_EQ(h.data_size(), 0x40302010u);
    // 3 bytes of type and flags, 5 of body and 4 more for the widened size make 12.
    EXPECT_EQ(h.header_size(), 3 + 5 + 4);
    // The byte after the size moves up by those four, from offset 11 to 15.
    EXPECT_EQ(h.u8(15), 0xEE);
}

TEST_F(BlocksTest, NameIsCutTo272BytesForReaders) {
    FileSpec f;
    f.name = std::string(400, 'n');
    BlockHeader h = load(file_header_bytes(f));
    ASSERT_EQ(verify_and_widen(h), HEADER_OK);
    // The stored length stays 400, and the cut applies to what name() returns.
    EXPECT_EQ(h.name_length(), 400);
    EXPECT_EQ(h.name().size(), MAX_STORED_NAME);
}

TEST_F(BlocksTest, BuiltMainHeaderCarriesSignatureAndAuthenticityValues) {
    MainHeaderFields f;
    f.flags = MAIN_SOLID | MAIN_AV | FLAG_ADDSIZE; // FLAG_ADDSIZE is not the caller's to set
    f.creation_time = dos_time(2020, 6, 7, 8, 9, 10);
    f.av_text = "The Maker";
    f.comment = {1, 2, 3, 4};
    f.volume_number = 3;
    BlockHeader h;
    ASSERT_TRUE(build_main_header(f, h));
    EXPECT_TRUE(header_check_matches(h));
    EXPECT_TRUE(is_signature(h.bytes + OFS_MAIN_SIGNATURE));
    // The builder drops the caller's FLAG_ADDSIZE and sets FLAG_COMMENT itself because the comment
    // is not empty.
    EXPECT_EQ(h.flags(), MAIN_SOLID | MAIN_AV | FLAG_COMMENT);
    // 9 bytes of text, 2 of comment size and 4 of comment.
    EXPECT_EQ(h.header_size(), MAIN_FIXED_SIZE + 9 + 2 + 4);
    AuthenticityValues av = authenticity_values("The Maker", f.creation_time);
    EXPECT_EQ(h.av_check1(), av.first);
    EXPECT_EQ(h.av_check2(), av.second);
    EXPECT_EQ(h.version_extract(), 20);
    EXPECT_EQ(h.host(), HOST_LINUX);
    EXPECT_EQ(h.volume_number(), 3);
    // The fixture builder, which knows the layout independently, makes the same bytes.
    MainSpec s;
    s.flags = MAIN_SOLID | MAIN_AV;
    s.time = f.creation_time;
    s.av_text = f.av_text;
    s.comment = f.comment;
    s.volume = 3;
    Bytes expected = main_header_bytes(s);
    EXPECT_EQ(Bytes(h.bytes, h.bytes + h.total_size()), expected);

    // 255 is the most a one-byte length can state; a longer text is refused rather than cut.
    f.av_text = std::string(256, 'x');
    EXPECT_FALSE(build_main_header(f, h));
}

TEST_F(BlocksTest, BuiltFileHeaderMatchesTheIndependentLayout) {
    FileSpec s = sample_file();
    s.wide = true;
    FileHeaderFields f;
    f.flags = s.flags;
    f.packed_size = f.unpacked_size = s.data.size();
    f.time = s.time;
    f.attributes = s.attributes;
    f.crc = crc_of(s.data.data(), s.data.size());
    f.technique = s.technique;
    f.level = s.level;
    f.parameter = s.parameter;
    f.name = s.name;
    f.comment = s.comment;
    BlockHeader h;
    ASSERT_TRUE(build_file_header(f, h));
    EXPECT_EQ(Bytes(h.bytes, h.bytes + h.total_size()), file_header_bytes(s));
    // Narrowed, it is the 32-bit header of the same file.
    s.wide = false;
    // The comparison includes the check, so narrowing must have recomputed it over the 32-bit
    // bytes.
    EXPECT_EQ(narrow_header(h), file_header_bytes(s));

    // The name alone uses up the whole limit, leaving no room for the fixed fields.
    f.name = std::string(MAX_HEADER_SIZE, 'a');
    EXPECT_FALSE(build_file_header(f, h));
}

TEST_F(BlocksTest, EmptyTextStillGetsAuthenticityValues) {
    AuthenticityValues a = authenticity_values("", 0);
    AuthenticityValues b = authenticity_values("", 1);
    AuthenticityValues c = authenticity_values("x", 0);
    // With the same empty text, a different time is enough to change the first value; the next
    // line does the same for the text.
    EXPECT_NE(a.first, b.first);
    EXPECT_NE(a.first, c.first);
    // The second value follows from the first, without the text being passed again.
    EXPECT_EQ(a.second, authenticity_second(a.first, 0));
}

TEST_F(BlocksTest, HostNamesAndVersions) {
    EXPECT_STREQ(host_name(0), "MS-DOS");
    EXPECT_STREQ(host_name(1), "OS/2");
    EXPECT_STREQ(host_name(7), "APPLE GS");
    EXPECT_STREQ(host_name(12), "Linux");
    // Numbers without a name, up to the largest a byte can hold, get a fallback text.
    EXPECT_STREQ(host_name(13), "Unknown");
    EXPECT_STREQ(host_name(255), "Unknown");
    EXPECT_EQ(version_text(20), "2.0");
    EXPECT_EQ(version_text(10), "1.0");
    EXPECT_EQ(version_text(25), "2.5");
    // The packed form has the major number in the high byte: 20 is version 2.0, so 0x0200.
    EXPECT_EQ(packed_version(20), 0x0200);
    EXPECT_EQ(packed_version_text(packed_version(25)), "2.5");
}

TEST_F(BlocksTest, SignatureIsTheSevenBytes) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive_signature()), SIGNATURE_LENGTH),
              std::string("**K") + "OZ**");
    // Differs from the signature in the seventh byte alone, so a comparison that stops early would
    // accept it.
    const uint8_t almost[] = {'*', '*', 'K', 'O', 'Z', '*', '#'};
    EXPECT_FALSE(is_signature(almost));
}
