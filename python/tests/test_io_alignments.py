"""Reading alignments: the formats read strictly, the alphabets of the shared
table, the encoder's codes and counts."""

import csv
import gzip

import numpy as np
import pytest

import tolvanex
from conftest import REPO, run_cli

DATA = REPO / "data"
KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"


@pytest.mark.parametrize("name, shape", [("Pkinase_uniprot20k_hits.fasta", (445, 259)),
                                         ("fn3_seed.sto", (98, 117))])
def test_reads_fasta_and_stockholm(name, shape):
    names, sequences = tolvanex.read_alignment(DATA / name)
    codes = tolvanex.encode(sequences)
    assert codes.shape == shape and len(names) == shape[0]
    assert codes.min() >= 0 and codes.max() == 20 and codes.flags.f_contiguous
    assert tolvanex.encode(["AC-Y", "XWb."]).tolist() == [[0, 1, 20, 19], [20, 18, 20, 20]]


def test_the_stockholm_seed_reads_as_its_own_lines_say(tmp_path):
    """fn3_seed.sto against a plain reading of its sequence lines."""
    rows = {}
    for line in (DATA / "fn3_seed.sto").read_text().splitlines():
        if line and not line.startswith(("#", "//")):
            name, piece = line.split()
            rows[name] = rows.get(name, "") + piece
    alignment = tolvanex.io.load_alignment(DATA / "fn3_seed.sto")
    assert alignment.names == list(rows) and alignment.format == "stockholm"
    assert alignment.sequences == [r.upper() for r in rows.values()]


def fasta_text(names, rows, width=None, newline="\n"):
    lines = []
    for name, row in zip(names, rows):
        lines.append(f">{name} some description")
        step = width or len(row)
        lines += [row[k:k + step] for k in range(0, len(row), step)]
    return newline.join(lines) + newline


def test_every_layout_of_a_fasta_file_reads_the_same(tmp_path, rng):
    """Wrapped lines, CRLF, a byte order mark, blank lines and blanks,
    leading blank lines, gzip and A2M inserts: the same letters as the rows
    themselves."""
    letters = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY-", np.uint8)
    rows = [letters[rng.integers(0, 21, size=75)].tobytes().decode() for _ in range(9)]
    names = [f"s{k}/{k + 1}-{k + 60}" for k in range(9)]
    forms = {
        "plain.fasta": fasta_text(names, rows),
        "wrapped.fasta": fasta_text(names, rows, width=13),
        "crlf.fasta": fasta_text(names, rows, width=60, newline="\r\n"),
        "blanks.fasta": "\n\n" + fasta_text(names, rows, width=20).replace("\n>", "\n\n>")
                                                                 .replace("A", " A"),
        "lower.fasta": fasta_text(names, [r.lower() for r in rows]),
        "inserts.a2m": fasta_text(names, [r[:30] + "ac.." + r[30:] for r in rows], width=17),
        "bom.fasta": "\ufeff" + fasta_text(names, rows, newline="\r\n"),  # a Windows editor's
    }
    for file, text in forms.items():
        path = tmp_path / file
        path.write_bytes(text.encode())
        read = tolvanex.io.load_alignment(path)
        assert read.names == names and read.sequences == rows, file
    (tmp_path / "g.fasta.gz").write_bytes(gzip.compress(forms["wrapped.fasta"].encode()))
    assert tolvanex.io.load_alignment(tmp_path / "g.fasta.gz").sequences == rows


@pytest.mark.parametrize("name, text, rows, kind", [
    # Pfam-style: lower-case inserts, '.' where a row has none; one length.
    ("full.fasta", ">a\nAC.dEF\n>b\nACkdEF\n>c\nA-..EF\n", ["ACEF", "ACEF", "A-EF"], "a2m"),
    ("full.a2m", ">a\nACdEF\n>b\nAC-F\n", ["ACEF", "AC-F"], "a2m"),
    # Plain FASTA written small stays whole, even where dropping would agree.
    ("small.fasta", ">a\nacgt-\n>b\nacg-t\n", ["ACGT-", "ACG-T"], "fasta"),
    # '.' as a gap, not insert columns (dropped rows would disagree).
    ("dots.fasta", ">a\nAC.E\n>b\nACDE\n", ["AC.E", "ACDE"], "fasta"),
])
def test_a2m_content_drops_its_insert_states_whatever_the_suffix(tmp_path, name, text, rows,
                                                                 kind):
    path = tmp_path / name
    path.write_text(text)
    read = tolvanex.io.load_alignment(path)
    assert read.sequences == rows and read.format == kind


def test_every_layout_of_a_stockholm_file_reads_the_same(tmp_path, rng):
    """Names padded to one column, names of any width, blocks, markup,
    trailing blanks: the same names and rows."""
    letters = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY-.", np.uint8)
    rows = [letters[rng.integers(0, 22, size=40)].tobytes().decode() for _ in range(12)]
    names = [f"seq{k ** 3}/{k}-{k + 30}" for k in range(12)]
    head = "# STOCKHOLM 1.0\n#=GF ID test\n" + "".join(f"#=GS {n} AC X{k}\n"
                                                       for k, n in enumerate(names))
    padded = head + "".join(f"{n:<20}{r}\n" for n, r in zip(names, rows)) + \
        f"{'#=GC SS_cons':<20}{'H' * 40}\n//\n"
    ragged = head + "".join(f"{n} {r}  \n" for n, r in zip(names, rows)) + "//\n"
    blocks = head + "\n".join("".join(f"{n}\t{r[a:a + 15]}\n" for n, r in zip(names, rows))
                              for a in (0, 15, 30)) + "\n//\n"
    for file, text in {"padded.sto": padded, "ragged.sto": ragged, "blocks.sto": blocks}.items():
        (tmp_path / file).write_text(text)
        read = tolvanex.io.load_alignment(tmp_path / file)
        assert read.names == names and read.sequences == rows, file


def test_stockholm_residue_annotation_may_come_before_its_row(tmp_path):
    # The format places #=GR anywhere in its sequence's block; once refused.
    text = ("# STOCKHOLM 1.0\n#=GR a SS HHHH\na ACDE\n#=GR b SS EE-E\nb ac-e\n\n"
            "#=GR b SS HH\n#=GR a SS EE\na FG\nb F.\n//\n")
    (tmp_path / "t.sto").write_text(text)
    read = tolvanex.io.load_alignment(tmp_path / "t.sto")
    assert read.names == ["a", "b"] and read.sequences == ["ACDEFG", "AC-EF."]


def test_stockholm_blocks_join_by_name(tmp_path):
    text = ("# STOCKHOLM 1.0\n#=GF ID  x\n#=GS a AC P1\n\n"
            "a ACDE\n#=GR a SS HHHH\nb ac-e\n#=GC SS_cons HHHH\n\n"
            "a FG\nb F.\n//\n")
    (tmp_path / "t.sto").write_text(text)
    read = tolvanex.io.load_alignment(tmp_path / "t.sto")
    assert read.names == ["a", "b"] and read.sequences == ["ACDEFG", "AC-EF."]


# One line per fault: the file, the line at fault and the exit status 2;
# nothing written. Written from the formats' descriptions. Line None: the
# file as a whole is at fault; "": the file cannot be read at all.
MALFORMED = [
    # Stockholm
    ("a.sto", "# STOCKHOLM 1.0\na ACDE\nb ACDE\n", 3, "not closed by '//'"),
    ("a.sto", "# STOCKHOLM 1.0\n#=GF ID\na ACDE\nb ACDE\n//\n", 2, "malformed '#=GF' line"),
    ("a.sto", "# STOCKHOLM 1.0\n#=GFID x\na AC\nb AC\n//\n", 2, "malformed '#=GF' line"),
    ("a.sto", "# STOCKHOLM 1.0\n#=GS a AC\na ACDE\nb ACDE\n//\n", 2, "malformed '#=GS' line"),
    ("a.sto", "# STOCKHOLM 1.0\na ACDE\n#=GR a SS\nb ACDE\n//\n", 3, "malformed '#=GR' line"),
    ("a.sto", "# STOCKHOLM 1.0\na ACDE\n#=GR a SS HHH\nb ACDE\n//\n", 3,
     "annotation of 3 columns"),
    ("a.sto", "# STOCKHOLM 1.0\n#=GR c SS HHHH\na ACDE\nb ACDE\n//\n", 2, "no row in this"),
    # Before its row, and the row in the next block only: not this block's.
    ("a.sto", "# STOCKHOLM 1.0\na AC\n#=GR b SS HH\n\nb AC\na DE\nb DE\n//\n", 3,
     "'b', which has no row in this block"),
    ("a.sto", "# STOCKHOLM 1.0\n#=GR a SS HHH\na ACDE\nb ACDE\n//\n", 2,
     "annotation of 3 columns for 'a', whose row here has 4"),
    ("a.sto", "# STOCKHOLM 1.0\na ACDE\nb ACDE\n#=GC SS_cons\n//\n", 4,
     "malformed '#=GC' line"),
    ("a.sto", "# STOCKHOLM 1.0\na ACDE\nb ACDE\n#=GC SS_cons HH\n//\n", 4, "block of 4"),
    ("a.sto", "# STOCKHOLM 1.0\n#=XX foo\na AC\nb AC\n//\n", 2, "unknown markup"),
    ("a.sto", "# STOCKHOLM 1.0\na ACDE\nb ACD\n//\n", 3, "the block's first 4"),
    ("a.sto", "# STOCKHOLM 1.0\na AC\nb AC\n\na DE\n//\n", 3, "pieces of 'b' add up to 2"),
    ("a.sto", "# STOCKHOLM 1.0\na AC\na AC\nb AC\n//\n", 3, "second row in this block"),
    ("a.sto", "# STOCKHOLM 1.0\na\nb ACDE\n//\n", 2, "a sequence line is"),
    ("a.sto", "# STOCKHOLM 1.0\na AC DE\nb ACDE\n//\n", 2, "got 3 fields"),
    ("a.sto", "# STOCKHOLM 1.0\na AC1E\nb ACDE\n//\n", 2, "'1' in the row of 'a'"),
    ("a.sto", "# STOCKHOLM 1.0\n//\n", 2, "without sequences"),
    ("a.sto", "# STOCKHOLM 1.0\na AC\nb AC\n//\n# STOCKHOLM 1.0\n", 5, "after the closing"),
    ("a.sto", "# STOCKHOLM 2.0\na AC\nb AC\n//\n", 1, "'# STOCKHOLM 1.0'"),
    ("a.sto", "# STOCKHOLM 1.0\na AC\nb AC\n// x\n", 4, "stands alone"),
    # FASTA and A2M
    ("a.fasta", ">a\nACDE\n>b\n", 3, "the header of 'b' has no sequence"),
    ("a.fasta", ">a\n>b\nACDE\n", 1, "the header of 'a' has no sequence"),
    ("a.fasta", ">a\nACDE\n>\nACDE\n", 3, "header without a name"),
    ("a.fasta", ">a\nAC\nD1E\n>b\nACDE\n", 3, "'1' is not a residue"),
    ("a.fasta", ">a\nAC>DE\n>b\nACDE\n", 2, "'>' is not a residue"),
    ("a.fasta", ">a\nACDE\n>b\nAC\n", 3, "rows of different lengths"),
    ("a.a2m", ">a\nACdE\n>b\nAC\n", 3, "malformed a2m alignment: rows of different"),
    ("a.a2m", ">a\nacde\n>b\nac..\n", None, "no match columns"),
    ("a.a2m", ">a\nAC-E\n>b\nAC?E\n", 4, "'?' is not a residue"),
    ("a.fasta", ">a\nACDE\n", None, "at least 2 sequences"),
    ("a.fasta", "", None, "the file is empty"),
    ("a.fasta", "ACDE\n>a\nACDE\n", 1, "neither FASTA"),
    ("a.fasta", b">a\nAC\xffE\n>b\nACDE\n", 2, "byte 0xff is not a residue"),
    ("a.fasta.gz", b"\x1f\x8b\x08\x00garbage", "", "cannot read alignment file"),
]


@pytest.mark.parametrize("name, content, line, message", MALFORMED)
def test_a_malformed_file_is_one_line_with_its_line_number(tmp_path, name, content, line,
                                                           message):
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    out = tmp_path / "m.npy"
    code, printed, err = run_cli(["mi", path, "-o", out, "--pairs", tmp_path / "p.tsv"])
    assert code == 2 and printed == "" and len(err.splitlines()) == 1, err
    where = f"{path}:{line}: " if line else "" if line == "" else f"{path}: "
    assert err.startswith(f"tolvanex mi: error: {where}") and message in err, err
    assert not out.exists() and not (tmp_path / "p.tsv").exists()


# ---------------------------------------------------------------- alphabets

def table_by_hand():
    """data/alphabets.tsv read with the csv module: alphabet -> {letter: code},
    q, g."""
    rows = [r for r in csv.reader((DATA / "alphabets.tsv").read_text().splitlines(),
                                  delimiter="\t") if r and not r[0].startswith("#")]
    head, rows = rows[0], rows[1:]
    out = {}
    for row in rows:
        cell = dict(zip(head, row))
        entry = out.setdefault(cell["alphabet"], {"codes": {}, "q": 0, "g": 0})
        code = int(cell["code"])
        entry["q"] = max(entry["q"], code + 1)
        entry["g"] += cell["kind"] == "excluded"
        for letter in cell["letters"]:
            entry["codes"][letter] = code
    return out


def test_every_alphabet_encodes_as_its_table_says():
    """Every byte, upper and lower case, through the encoder and through a
    dictionary built from the table file; letters on no line go to the last
    code."""
    hand = table_by_hand()
    assert set(hand) == set(tolvanex.io.alphabet_names()) == {"protein", "dna", "rna"}
    everything = bytes(range(1, 128)).replace(b"\n", b"")
    text = everything.decode()
    for name, entry in hand.items():
        expected = [entry["codes"].get(c.upper(), entry["q"] - 1) for c in text]
        codes = tolvanex.encode([text, text], name)
        assert codes.tolist() == [expected, expected], name
        a = tolvanex.io.alphabet(name)
        assert (a.q, a.excluded) == (entry["q"], entry["g"])
    assert (hand["protein"]["q"], hand["protein"]["g"]) == (tolvanex.Q, tolvanex.EXCLUDED)


@pytest.mark.parametrize("rows, alphabet, codes, partners, excluded, outside", [
    (["ACGU-", "acgun"], "rna", [[0, 1, 2, 3, 4], [0, 1, 2, 3, 4]], 0, 2, 0),
    (["ACGT-", "ACGUN"], "rna", [[0, 1, 2, 3, 4], [0, 1, 2, 3, 4]], 1, 2, 0),
    (["ACGU", "RYKT"], "dna", [[0, 1, 2, 3], [4, 4, 4, 3]], 1, 0, 3),
    (["ACGU", "ACGT"], "protein", [[0, 1, 5, 20], [0, 1, 5, 16]], 0, 0, 1),
])
def test_the_encoder_counts_partners_gaps_and_letters_outside(rows, alphabet, codes, partners,
                                                              excluded, outside):
    letters = np.frombuffer("".join(rows).encode(), np.uint8).reshape(len(rows), -1)
    encoded = tolvanex.io.encode_letters(letters, alphabet)
    assert encoded.codes.tolist() == codes and encoded.codes.flags.f_contiguous
    assert (encoded.partners, encoded.excluded, encoded.outside) == (partners, excluded, outside)


def test_auto_chooses_by_content_and_says_so():
    rna = np.frombuffer(b"ACGUUAGC-AGU", np.uint8).reshape(2, 6)
    encoded = tolvanex.io.encode_letters(rna, "auto")
    assert encoded.alphabet.name == "rna" and "chosen by content" in encoded.summary()
    protein = np.frombuffer(b"MKVLWAQEHRTY", np.uint8).reshape(2, 6)
    assert tolvanex.io.encode_letters(protein, "auto").alphabet.name == "protein"


def test_a_user_table_makes_an_alphabet(tmp_path):
    table = tmp_path / "purines.tsv"
    table.write_text("# two classes\ncode\tkind\tletters\n0\tordinary\tAG\n1\tordinary\tCTU\n"
                     "2\texcluded\t-N\n")
    a = tolvanex.io.alphabet(table)
    assert (a.name, a.q, a.excluded) == ("purines", 3, 1)
    assert tolvanex.encode(["AGCTU-X"], a).tolist() == [[0, 0, 1, 1, 1, 2, 2]]


@pytest.mark.parametrize("rows, message", [
    ([("0", "excluded", "-"), ("1", "ordinary", "A")], "excluded codes must be the last"),
    ([("0", "ordinary", "A"), ("2", "excluded", "-")], "codes must be 0 .. q-1"),
    ([("0", "ordinary", "A"), ("1", "ordinary", "A"), ("2", "excluded", "-")],
     "given to codes 0 and 1"),
    ([("0", "ordinary", "A")], "at least one excluded code"),
    ([("0", "usual", "A")], "kind 'ordinary' or 'excluded'"),
])
def test_a_bad_alphabet_table_names_its_fault(rows, message):
    with pytest.raises(ValueError, match=message):
        tolvanex.io.Alphabet.from_table([dict(code=c, kind=k, letters=l) for c, k, l in rows])


def test_reference_names_and_their_start():
    alignment = tolvanex.io.load_alignment(KINASE)
    first = alignment.names[0]
    assert alignment.index(first) == 0
    assert tolvanex.io.start_of(first) == int(first.rsplit("/", 1)[1].split("-")[0])
    with pytest.raises(ValueError, match="no sequence named 'nothing'"):
        alignment.index("nothing")


def test_a_large_code_matrix_is_the_same_look_up(rng):
    """Past 16 MB the codes live in their own memory mapping: the same codes,
    in the layout the routines take, and an array like any other."""
    letters = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY-X", np.uint8)[
        rng.integers(0, 22, size=(4100, 1030))]
    encoded = tolvanex.io.encode_letters(letters)
    table = tolvanex.io.alphabet("protein").table
    assert encoded.codes.nbytes >= 1 << 24 and encoded.codes.flags.f_contiguous
    assert np.array_equal(encoded.codes, table[letters].astype(np.int32))
    encoded.codes[0, 0] = 5  # writable, as a numpy array is
    assert encoded.codes[0, 0] == 5
