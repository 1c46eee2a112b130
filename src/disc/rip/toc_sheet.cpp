/*
 * Reads a cdrdao .toc and finds where the sectors of its first data track lie in the files it
 * names. Tokens splits the text, and TocReader takes one keyword at a time and fills the newest
 * track of the TocSheet, so a TRACK statement must come before those that describe it; the first
 * statement refused ends the reading. toc_tracks() then lays the parts of the data track end to
 * end in blocks, finds the block where START falls, and turns the file parts from there on into
 * runs of frames numbered from 0.
 */
#include "disc/rip/toc_sheet.h"

#include <algorithm>
#include <optional>
#include <string>

#include "disc/rip/sheet_text.h"

namespace {

constexpr size_t MAX_TRACKS = 99;
// Plain numbers and part offsets stay below this, so turning samples into bytes or adding skipped
// blocks to an offset stays far inside 64 bits.
constexpr uint64_t MAX_NUMBER = uint64_t{1} << 40;
constexpr uint64_t SAMPLE_BYTES = 4;  // 16-bit stereo

// `bad` is a string whose closing quote never comes.
enum class TokenKind { end, word, string, open_brace, close_brace, bad };

struct Token {
    TokenKind kind = TokenKind::end;
    std::string text;
    uint32_t line = 0;  // of the text, from 1, where the token begins
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Splits the text into tokens, skipping spaces and // comments.
class Tokens {
public:
    // Only a view is kept, so the text must outlive the reader. That also makes a copy cheap,
    // which peek() relies on.
    explicit Tokens(std::string_view text) : rest_(text) {}

    Token next() {
        skip_blanks();
        // Nothing is consumed at the end, so further calls keep returning the end token.
        if (rest_.empty()) return {TokenKind::end, {}, line_};
        const char c = rest_.front();
        if (c == '{' || c == '}') {
            rest_.remove_prefix(1);
            return {c == '{' ? TokenKind::open_brace : TokenKind::close_brace, {}, line_};
        }
        if (c == '"') return string();
        size_t end = 0;
        // A word stops at a blank, a quote, a brace or "//", so `MODE1//x` gives MODE1 and
        // `FILE"a"` gives a word and a string. A single slash stays in the word. The blanks and
        // comments are already gone and quotes and braces handled above, so a word has at least
        // one character.
        while (end < rest_.size() && !is_space(rest_[end]) && rest_[end] != '"' && rest_[end] != '{' &&
               rest_[end] != '}' && rest_.substr(end, 2) != "//")
            ++end;
        Token word{TokenKind::word, std::string(rest_.substr(0, end)), line_};
        rest_.remove_prefix(end);
        return word;
    }

    // The next token's text when it is a word, else "" (which no amount is).
    std::string next_word() {
        // A token of another kind is taken too. The callers then fail, since parse_amount()
        // refuses an empty word.
        Token token = next();
        return token.kind == TokenKind::word ? std::move(token.text) : std::string();
    }

    Token peek() const {
        // Reading from a copy leaves this reader's position and line number as they were.
        Tokens copy = *this;
        return copy.next();
    }
    // Whether the next token is a number or a time (it begins with a digit)
    // rather than a keyword.
    bool next_is_amount() const {
        const Token token = peek();
        // front() is valid because next() returns no empty word, and the kind is tested before the
        // text is touched.
        return token.kind == TokenKind::word && token.text.front() >= '0' && token.text.front() <= '9';
    }
    bool next_is_offset() const {
        const Token token = peek();
        return token.kind == TokenKind::word && token.text.front() == '#';
    }
    bool next_is_word(std::string_view word) const {
        const Token token = peek();
        return token.kind == TokenKind::word && token.text == word;
    }

private:
    // Drops the first byte of the rest, counting the line ends it passes: LF,
    // CR LF (at its LF) and CR alone.
    void drop_one() {
        // The CR of a CR LF is not counted because the LF after it will be, so the pair adds one
        // line.
        if (rest_.front() == '\n' || (rest_.front() == '\r' && rest_.substr(1, 1) != "\n")) ++line_;
        rest_.remove_prefix(1);
    }

    void skip_blanks() {
        // Loops because a comment may be followed by blanks and then by another comment.
        for (;;) {
            while (!rest_.empty() && is_space(rest_.front())) drop_one();
            if (rest_.substr(0, 2) != "//") return;
            const size_t line_end = rest_.find_first_of("\r\n");
            // The line end itself is left for drop_one(), which counts it.
            rest_.remove_prefix(line_end == std::string_view::npos ? rest_.size() : line_end);
        }
    }

    Token string() {
        // The token carries the line of its opening quote, even when the string runs over several
        // lines.
        Token token{TokenKind::string, {}, line_};
        for (size_t i = 1; i < rest_.size(); ++i) {
            const char c = rest_[i];
            if (c == '"') {
                // The characters go one by one, both quotes included, so that line ends inside the
                // string are counted.
                for (size_t k = 0; k <= i; ++k) drop_one();
                return token;
            }
            // Only an escaped quote or backslash loses its backslash; another backslash is kept,
            // so "a\b" stays as written.
            if (c == '\\' && i + 1 < rest_.size() && (rest_[i + 1] == '"' || rest_[i + 1] == '\\')) ++i;
            token.text += rest_[i];
        }
        // Nothing is consumed here, so the next call would return the same bad token. A loop over
        // tokens must stop at it.
        return {TokenKind::bad, {}, line_};
    }

    std::string_view rest_;
    uint32_t line_ = 1;
};

struct ModeName {
    const char* text;
    TocMode mode;
    uint32_t block;  // bytes of a block in the file, without a sub-channel
};

// The one table for mode names and block sizes. A mode left out of it could not be read from a
// sheet, would be named "?" and would get RAW_FRAME_BYTES as its block size.
constexpr ModeName MODES[] = {
    {"AUDIO", TocMode::audio, RAW_FRAME_BYTES},          {"MODE0", TocMode::mode0, MODE2_FRAME_BYTES},
    {"MODE1", TocMode::mode1, USER_BYTES},               {"MODE1_RAW", TocMode::mode1_raw, RAW_FRAME_BYTES},
    {"MODE2", TocMode::mode2, MODE2_FRAME_BYTES},        {"MODE2_FORM1", TocMode::mode2_form1, USER_BYTES},
    {"MODE2_FORM2", TocMode::mode2_form2, 2324},         {"MODE2_FORM_MIX", TocMode::mode2_form_mix, MODE2_FRAME_BYTES},
    {"MODE2_RAW", TocMode::mode2_raw, RAW_FRAME_BYTES},
};

const ModeName* find_mode(std::string_view word) {
    for (const ModeName& name : MODES)
        if (word == name.text) return &name;
    return nullptr;
}

const char* mode_name(TocMode mode) {
    for (const ModeName& name : MODES)
        if (mode == name.mode) return name.text;
    return "?";
}

// "its one track is MODE0", "its 3 tracks, the first on this line, are all AUDIO, MODE0 or MODE2_FORM2".
std::string no_data_modes(const std::vector<TocTrack>& tracks) {
    // `tracks` must not be empty; parse_toc() refuses a sheet without tracks before this is
    // reached. The modes listed below must stay those that is_data() turns down.
    if (tracks.size() == 1) return std::string("its one track is ") + mode_name(tracks.front().mode);
    return "its " + std::to_string(tracks.size()) + " tracks, the first on this line, are all AUDIO, MODE0 or MODE2_FORM2";
}

bool is_subchannel_mode(std::string_view word) { return word == "RW" || word == "RW_RAW"; }

// mm:ss:ff (blocks), or a plain decimal number.
struct Amount {
    uint64_t value = 0;
    bool blocks = false;
};

bool parse_amount(std::string_view word, Amount& amount) {
    const size_t first = word.find(':');
    if (first == std::string_view::npos) {
        // Thirteen digits are enough to write any number below MAX_NUMBER and cannot overflow 64
        // bits while they are added up.
        if (word.empty() || word.size() > 13) return false;
        uint64_t value = 0;
        for (const char c : word) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (value >= MAX_NUMBER) return false;
        amount = {value, false};
        return true;
    }
    uint32_t frames = 0;
    // Minutes may have four digits, so the largest time, 9999:59:74, is 44999999 frames.
    if (!parse_msf(word, 4, frames)) return false;
    amount = {frames, true};
    return true;
}

// What a statement is made of, for the reason that refuses one, and whether
// it belongs inside a track rather than in the header.
struct StatementForm {
    const char* keyword;
    const char* form;
    bool in_track;
};

// Holds each keyword that statement() can refuse; one missing here would be reported as unknown.
// CD_DA, CD_ROM, CD_ROM_XA and CD_I are absent because they are accepted without conditions.
constexpr StatementForm FORMS[] = {
    {"CATALOG", "CATALOG \"number\"", false},
    {"CD_TEXT", "CD_TEXT { ... }", false},
    {"TRACK",
     "TRACK mode [RW | RW_RAW], the mode one of AUDIO, MODE0, MODE1, MODE1_RAW, MODE2, MODE2_FORM1, MODE2_FORM2, "
     "MODE2_FORM_MIX, MODE2_RAW, at most 99 tracks",
     false},
    {"NO", "NO COPY or NO PRE_EMPHASIS", true},
    {"COPY", "COPY", true},
    {"PRE_EMPHASIS", "PRE_EMPHASIS", true},
    {"TWO_CHANNEL_AUDIO", "TWO_CHANNEL_AUDIO", true},
    {"FOUR_CHANNEL_AUDIO", "FOUR_CHANNEL_AUDIO", true},
    {"ISRC", "ISRC \"code\"", true},
    {"SILENCE", "SILENCE length, in an audio track", true},
    {"ZERO", "ZERO [mode] [sub-channel mode] length", true},
    {"FILE", "FILE \"name\" [SWAP] [#offset] start [length], in an audio track", true},
    {"AUDIOFILE", "AUDIOFILE \"name\" [SWAP] [#offset] start [length], in an audio track", true},
    {"DATAFILE", "DATAFILE \"name\" [#offset] [length]", true},
    {"FIFO", "FIFO \"path\" length", true},
    {"START", "START [mm:ss:ff], once a track", true},
    {"PREGAP", "PREGAP mm:ss:ff, once a track and before its data", true},
    {"INDEX", "INDEX mm:ss:ff", true},
};

const StatementForm* statement_form(const std::string& keyword) {
    for (const StatementForm& form : FORMS)
        if (keyword == form.keyword) return &form;
    return nullptr;
}

// Why a statement was refused: "a malformed DATAFILE statement: it reads
// DATAFILE "name" [#offset] [length]", or that it comes before any TRACK.
std::string statement_problem(const std::string& keyword, bool before_any_track) {
    const StatementForm* form = statement_form(keyword);
    if (form == nullptr) return "unknown keyword '" + keyword + "' (cdrdao reads its keywords in upper case)";
    // TRACK, CATALOG and CD_TEXT belong to the header, so a refusal of them is told by their form
    // even before the first track.
    if (form->in_track && before_any_track) return keyword + " before any TRACK";
    return "a malformed " + keyword + " statement: it reads " + form->form;
}

// FILE, AUDIOFILE and SILENCE give an audio track's samples; cdrdao refuses
// them in a data track.
bool is_audio_statement(const std::string& keyword) {
    return keyword == "FILE" || keyword == "AUDIOFILE" || keyword == "SILENCE";
}

// The text being read, and the track that its statements fill.
class TocReader {
public:
    explicit TocReader(std::string_view text) : tokens_(text) {}

    // Nothing when the text is read; else what is wrong, and on which line.
    std::optional<RipError> read(TocSheet& sheet) {
        // Each round starts at a keyword; statement() takes the operands that follow it. An
        // operand too many is therefore met here as if it were a keyword.
        for (Token token = tokens_.next(); token.kind != TokenKind::end; token = tokens_.next()) {
            if (token.kind == TokenKind::open_brace || token.kind == TokenKind::close_brace)
                return malformed_line(token.line, "a brace outside a CD_TEXT block");
            if (token.kind != TokenKind::word) return malformed_line(token.line, "a string where a keyword belongs");
            const bool before_any_track = sheet.tracks.empty();
            // Asked before statement(), which would refuse these too but could only say that the
            // statement is malformed.
            if (!before_any_track && sheet.tracks.back().mode != TocMode::audio && is_audio_statement(token.text))
                return malformed_line(token.line, token.text + " belongs to audio tracks, and this track is " +
                                                 mode_name(sheet.tracks.back().mode) +
                                                 ": a data track takes DATAFILE for its file and ZERO for blocks of zeros");
            if (!statement(sheet, token.text, token.line))
                return malformed_line(token.line, statement_problem(token.text, before_any_track));
        }
        // Checked after the whole text, since a track's parts may come at any point up to the next
        // TRACK. A PREGAP counts as a part.
        for (size_t t = 0; t < sheet.tracks.size(); ++t)
            if (sheet.tracks[t].parts.empty())
                return malformed_line(sheet.tracks[t].line, "track " + std::to_string(t + 1) + " has no data");
        return std::nullopt;
    }

private:
    // Returns false for an unknown keyword as well as for bad operands; read() lets
    // statement_problem() tell them apart.
    bool statement(TocSheet& sheet, const std::string& keyword, uint32_t line) {
        if (keyword == "CD_DA" || keyword == "CD_ROM" || keyword == "CD_ROM_XA" || keyword == "CD_I") return true;
        if (keyword == "CATALOG") return tokens_.next().kind == TokenKind::string;
        if (keyword == "CD_TEXT") return skip_block();
        if (keyword == "TRACK") return track_line(sheet, line);
        // From here on a statement changes or describes the newest track, so there has to be one.
        if (sheet.tracks.empty()) return false;
        TocTrack& track = sheet.tracks.back();
        if (keyword == "NO") {
            const Token what = tokens_.next();
            return what.kind == TokenKind::word && (what.text == "COPY" || what.text == "PRE_EMPHASIS");
        }
        if (keyword == "COPY" || keyword == "PRE_EMPHASIS" || keyword == "TWO_CHANNEL_AUDIO" ||
            keyword == "FOUR_CHANNEL_AUDIO")
            return true;
        if (keyword == "ISRC") return tokens_.next().kind == TokenKind::string;
        if (keyword == "SILENCE") return track.mode == TocMode::audio && zero_part(track);
        // Both modes are optional and are read past without effect; the length is in blocks of the
        // track's own mode.
        if (keyword == "ZERO") {
            // ZERO [mode] [sub-channel mode] length
            if (!tokens_.next_is_amount() && find_mode(tokens_.peek().text) != nullptr) tokens_.next();
            if (!tokens_.next_is_amount() && is_subchannel_mode(tokens_.peek().text)) tokens_.next();
            return zero_part(track);
        }
        if (keyword == "FILE" || keyword == "AUDIOFILE")
            return track.mode == TocMode::audio && file_part(track, true, line);
        if (keyword == "DATAFILE") return file_part(track, false, line);
        // The path is dropped but the length is kept as a part without a file, so that later parts
        // still begin at the right block.
        if (keyword == "FIFO") return tokens_.next().kind == TokenKind::string && zero_part(track);
        if (keyword == "START") return start_line(track);
        if (keyword == "PREGAP") {
            Amount gap;
            // A gap has to be the first part, and it sets the start, so neither a part nor a START
            // may come before it.
            if (!track.parts.empty() || track.has_start || !parse_amount(tokens_.next_word(), gap) || !gap.blocks)
                return false;
            // The gap becomes a part of zeros and the start falls right after it. PREGAP 00:02:00
            // is 150 blocks, so toc_tracks() finds begins[1] = 150 and numbers the first block of
            // the file 0.
            track.parts.push_back(TocPart{"", 0, gap.value * toc_block_size(track), false});
            track.has_start = true;
            track.start_parts = 1;
            return true;
        }
        // Checked for form only; the position is not kept.
        if (keyword == "INDEX") {
            Amount at;
            return parse_amount(tokens_.next_word(), at) && at.blocks;
        }
        return false;
    }

    bool track_line(TocSheet& sheet, uint32_t line) {
        if (sheet.tracks.size() == MAX_TRACKS) return false;
        const Token mode = tokens_.next();
        const ModeName* name = mode.kind == TokenKind::word ? find_mode(mode.text) : nullptr;
        if (name == nullptr) return false;
        TocTrack track;
        track.mode = name->mode;
        track.line = line;
        // Either word sets the same flag and adds the same bytes to a block. Peeking first leaves
        // the next keyword in place when no sub-channel is given.
        for (const char* sub : {"RW_RAW", "RW"})
            if (tokens_.next_is_word(sub)) {
                tokens_.next();
                track.subchannel = true;
                break;
            }
        sheet.tracks.push_back(track);
        return true;
    }

    // A length in bytes of the track: mm:ss:ff blocks, or a number of bytes
    // (data) or samples (audio).
    bool length_in_bytes(const TocTrack& track, std::string_view word, uint64_t& bytes) {
        Amount amount;
        if (!parse_amount(word, amount)) return false;
        // A time counts whole blocks, sub-channel included: 00:02:00 is 150 times the block size.
        // A bare 588 is 588 bytes in a data track but 588 * 4 = 2352 bytes in an audio track.
        if (amount.blocks) bytes = amount.value * toc_block_size(track);
        else bytes = track.mode == TocMode::audio ? amount.value * SAMPLE_BYTES : amount.value;
        return true;
    }

    bool zero_part(TocTrack& track) {
        // An empty file name marks a part that lies in no file; toc_tracks() counts its blocks but
        // makes no run from it.
        TocPart part;
        if (!length_in_bytes(track, tokens_.next_word(), part.bytes)) return false;
        track.parts.push_back(part);
        return true;
    }

    // FILE "name" [SWAP] [#offset] start [length], DATAFILE "name" [#offset] [length].
    bool file_part(TocTrack& track, bool with_start, uint32_t line) {
        const Token name = tokens_.next();
        if (name.kind != TokenKind::string || name.text.empty()) return false;
        TocPart part;
        part.file = name.text;
        part.line = line;
        if (with_start && tokens_.next_is_word("SWAP")) tokens_.next();  // byte order of samples: nothing to data
        if (tokens_.next_is_offset()) {
            const Token offset = tokens_.next();
            Amount amount;
            // The offset is a plain number of bytes, so a time is refused. A lone "#" leaves an
            // empty word, which is refused as well.
            if (!parse_amount(std::string_view(offset.text).substr(1), amount) || amount.blocks) return false;
            part.offset = amount.value;
        }
        if (with_start) {
            uint64_t start = 0;
            // The start is required here and adds to the offset: #100 with a start of 588 samples
            // gives 100 + 588 * 4 = 2452 bytes.
            if (!tokens_.next_is_amount() || !length_in_bytes(track, tokens_.next_word(), start)) return false;
            part.offset += start;
        }
        if (tokens_.next_is_amount()) {
            if (!length_in_bytes(track, tokens_.next_word(), part.bytes)) return false;
        }
        // A length of 0 stands for everything up to the end of the file. The size is not known
        // yet, so toc_tracks() works it out once the file is found.
        part.to_end = part.bytes == 0;
        // Tested after the start was added, so the limit holds for the sum.
        if (part.offset >= MAX_NUMBER) return false;
        track.parts.push_back(part);
        return true;
    }

    bool start_line(TocTrack& track) {
        if (track.has_start) return false;
        track.has_start = true;
        // START without a time means the point reached so far, so the number of parts before it is
        // recorded. With a time, track.start is set below and toc_tracks() uses that when it is
        // not negative.
        track.start_parts = track.parts.size();
        if (!tokens_.next_is_amount()) return true;
        Amount at;
        if (!parse_amount(tokens_.next_word(), at) || !at.blocks) return false;
        track.start = static_cast<int64_t>(at.value);
        return true;
    }

    // A CD_TEXT block: balanced braces, strings and words.
    bool skip_block() {
        if (tokens_.next().kind != TokenKind::open_brace) return false;
        // A brace inside a string arrives as part of a string token and does not change the depth.
        // The end or an unclosed string must stop the loop, as neither would ever bring the depth
        // to 0.
        for (size_t depth = 1; depth > 0;) {
            const Token token = tokens_.next();
            if (token.kind == TokenKind::end || token.kind == TokenKind::bad) return false;
            if (token.kind == TokenKind::open_brace) ++depth;
            if (token.kind == TokenKind::close_brace) --depth;
        }
        return true;
    }

    Tokens tokens_;
};

// toc_tracks() takes the first track that passes this; no_data_modes() names the modes that do
// not.
bool is_data(TocMode mode) { return mode != TocMode::audio && mode != TocMode::mode0 && mode != TocMode::mode2_form2; }

// Anything but the two MODE1 forms counts as mode 2, so ask only for a mode that is_data()
// accepts.
DataMode data_mode(TocMode mode) {
    return mode == TocMode::mode1 || mode == TocMode::mode1_raw ? DataMode::mode1 : DataMode::mode2;
}

// Blocks of a part, a last block cut short counted whole (cdrdao pads it).
uint64_t blocks_of(uint64_t bytes, uint32_t block) { return (bytes + block - 1) / block; }

// Adds a part's run of frames; a part that goes on in the same file where the
// one before it ends, sector for sector, lengthens that run instead.
void append_part(RipTracks& rip, DataTrack track) {
    if (!rip.tracks.empty()) {
        DataTrack& before = rip.tracks.back();
        // Both the sector numbers and the bytes must join. A run of 100 sectors of 2048 bytes from
        // byte 0 and sector 0 is lengthened only by a part at byte 204800 and sector 100. Zeros
        // between two parts break the sector numbers, so those parts stay separate runs.
        if (before.file == track.file && before.first_sector + before.sectors == track.first_sector &&
            before.start + before.sectors * before.frame_size == track.start) {
            before.sectors += track.sectors;
            return;
        }
    }
    rip.tracks.push_back(std::move(track));
}

}  // namespace

uint32_t toc_block_size(const TocTrack& track) {
    // PREGAP, the lengths in blocks and toc_tracks() all use this size, so that blocks counted
    // while parsing match those counted later.
    for (const ModeName& name : MODES)
        if (name.mode == track.mode) return name.block + (track.subchannel ? FRAME_SUBCHANNEL_BYTES : 0);
    return RAW_FRAME_BYTES;
}

Outcome<TocSheet, RipError> parse_toc(std::string_view text) {
    // Looked for before the text is split, since a NUL is no blank and would otherwise become part
    // of a word.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        const auto line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n') + 1);
        return nul_byte_line(line);
    }
    TocSheet sheet;
    if (auto problem = TocReader(text).read(sheet)) return std::move(*problem);
    // Reported as a lack of data rather than as malformed. It also ensures that toc_tracks() has a
    // first track to name in its own refusal.
    if (sheet.tracks.empty()) return RipError{RipFailure::no_data_track, "", "no data track: it has no TRACK statement"};
    return sheet;
}

RipOutcome toc_tracks(std::string_view text, const FindFile& find) {
    auto parsed = parse_toc(text);
    if (!parsed) return parsed.error();
    // Later data tracks are not looked at.
    const auto data = std::find_if(parsed->tracks.begin(), parsed->tracks.end(),
                                   [](const TocTrack& track) { return is_data(track.mode); });
    if (data == parsed->tracks.end())
        return RipError{RipFailure::no_data_track, "",
                        "no data track: " + no_data_modes(parsed->tracks),
                        parsed->tracks.front().line};
    const uint32_t block = toc_block_size(*data);
    // Depends on both the mode and the block size, sub-channel included; no value means that no
    // known layout fits the pair.
    const auto offset = user_offset(data_mode(data->mode), block);
    if (!offset) return RipError{RipFailure::unknown_layout};

    // The files of the parts and their blocks, then START, then the parts from
    // START on that lie in files.
    std::vector<FoundFile> files(data->parts.size());
    std::vector<uint64_t> blocks(data->parts.size());
    // One entry more than there are parts: begins[i + 1] is where part i ends, and the last entry
    // is the length of the track.
    std::vector<uint64_t> begins(data->parts.size() + 1, 0);  // block of the track where each part begins
    for (size_t i = 0; i < data->parts.size(); ++i) {
        const TocPart& part = data->parts[i];
        uint64_t bytes = part.bytes;
        if (!part.file.empty()) {
            files[i] = find(part.file);
            // The first file that cannot be used ends the reading, even if its part lies before
            // START.
            if (auto error = unusable_file(files[i])) {
                error->line = part.line;
                error->reason = "DATAFILE names '" + part.file + "', which " +
                                (error->why == RipFailure::missing_file ? "is missing" : "is no regular file");
                return *error;
            }
            // An offset at or past the end of the file gives 0 bytes instead of wrapping around.
            if (part.to_end) bytes = files[i].size > part.offset ? files[i].size - part.offset : 0;
        }
        // With blocks of 2048 bytes, 5000 bytes count as 3 blocks, so the next part begins at a
        // whole block.
        blocks[i] = blocks_of(bytes, block);
        begins[i + 1] = begins[i] + blocks[i];
    }
    uint64_t start = 0;
    // A negative start stands for a START without a time or a PREGAP: the start is then the block
    // where the parts recorded before it end. start_parts is at most the number of parts, so the
    // index is valid.
    if (data->has_start) start = data->start >= 0 ? static_cast<uint64_t>(data->start) : begins[data->start_parts];
    // A START exactly at the end passes; every part is then skipped below and the result is
    // track_past_end.
    if (start > begins.back())
        return malformed_line(data->line, "the START of this track lies past its data");

    RipTracks rip;
    for (size_t i = 0; i < data->parts.size(); ++i) {
        const TocPart& part = data->parts[i];
        // Parts of zeros and parts that end at or before START give no run, but their blocks are
        // already counted in `begins`.
        if (part.file.empty() || begins[i + 1] <= start) continue;
        // Blocks of this part that lie before START. With the part at block 150 and START at 200,
        // 50 blocks are skipped: the run begins 50 blocks further into the file and its first
        // sector is 150 + 50 - 200 = 0.
        const uint64_t skipped = start > begins[i] ? start - begins[i] : 0;
        DataTrack track;
        track.file = files[i].path;
        track.start = part.offset + skipped * block;
        track.frame_size = block;
        track.user_offset = *offset;
        track.first_sector = begins[i] + skipped - start;
        // Only whole sectors that lie in the file count.
        const uint64_t in_file = files[i].size > track.start ? (files[i].size - track.start) / block : 0;
        // blocks[i] was rounded up, while in_file is rounded down, so a last block cut short by
        // the end of the file is not offered for reading.
        track.sectors = std::min(blocks[i] - skipped, in_file);
        if (track.sectors > 0) append_part(rip, std::move(track));
    }
    // Also reached when the track from START on consists of zeros alone.
    if (rip.tracks.empty()) return RipError{RipFailure::track_past_end};
    return rip;
}
