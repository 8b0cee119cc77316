"""Files in and out: alignments, structures, matrices and tables, normal
modes for molecular viewers (NMD files, mode trajectories).

Every front end (the command line, the demo, a user's script) reads and
writes through here, so that a file is read, checked and encoded the same
way wherever it comes in. A problem with a file raises `InputError`, a
ValueError whose message is one line naming the file and the problem.
"""

from ._files import InputError, shipped_file
from ._staging import (StagedOutputs, StandardOutputError, check_distinct, check_writable,
                       checked_standard_output, is_stream, staged_outputs,
                       standard_output_reason)
from .alignments import (AMINO_ACIDS, EXCLUDED, Q, Alignment, Alphabet, Encoded, alphabet,
                         alphabet_names, encode, encode_letters, guess_alphabet, load_alignment,
                         padded_rows, read_alignment, start_of)
from .modes import mode_frames, nmd_text, write_mode_trajectory, write_nmd
from .structures import ALTLOC_POLICIES, Gap, Structure
from .weights import read_weights, write_weights
from .tables import MATRIX_FORMATS, PLOT_FORMATS, TABLE_FORMATS, output_format, write_matrix, write_table

__all__ = ["AMINO_ACIDS", "Alignment", "Alphabet", "EXCLUDED", "Encoded", "InputError", "MATRIX_FORMATS", "PLOT_FORMATS", "Q",
           "StandardOutputError", "check_distinct", "checked_standard_output", "is_stream",
           "StagedOutputs", "Structure", "TABLE_FORMATS", "alphabet", "alphabet_names",
           "check_writable", "encode", "encode_letters", "guess_alphabet", "load_alignment",
           "mode_frames", "nmd_text", "output_format", "padded_rows", "read_alignment",
           "read_weights", "shipped_file", "staged_outputs", "standard_output_reason", "start_of", "write_matrix",
           "write_mode_trajectory", "write_nmd", "write_table", "write_weights"]
