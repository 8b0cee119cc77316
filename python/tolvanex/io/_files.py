"""What every reader shares: opening a file (or standard input, gunzipped
when it is gzip data), naming it in messages, and the one error a problem
with an input file raises."""

from __future__ import annotations

import contextlib
import gzip
import os
import pathlib
import secrets
import shutil
import sys
import zlib
from typing import Optional, Union

PathLike = Union[str, "os.PathLike[str]"]
STDIN = "-"
_PACKAGE_DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
_REPOSITORY_DATA = pathlib.Path(__file__).resolve().parents[3] / "data"


class InputError(ValueError):
    """A problem with an input file, reported to the user as one line.

    Examples
    --------
    >>> try:
    ...     read_bytes("/no/such/file.fasta", "alignment")
    ... except InputError as err:
    ...     print(err)
    alignment file not found: /no/such/file.fasta
    """


def shipped_file(name: str) -> pathlib.Path:
    """Path of a data file the package ships (the demo's alignment, say).

    Parameters
    ----------
    name : str
        A file name of the repository's data/ folder, without directories.

    Returns
    -------
    pathlib.Path
        The installed package's copy (tolvanex/data/NAME) when there is one,
        else the repository's data/NAME for a source checkout. When neither
        exists the path is returned anyway, so that reading it reports a
        missing file by name.

    Examples
    --------
    >>> shipped_file("alphabets.tsv").name
    'alphabets.tsv'
    """
    if pathlib.PurePath(name).name != name:
        raise ValueError(f"shipped_file: a plain file name is expected, got {name!r}")
    for folder in (_PACKAGE_DATA, _REPOSITORY_DATA):
        if (folder / name).is_file():
            return folder / name
    return (_PACKAGE_DATA if _PACKAGE_DATA.is_dir() else _REPOSITORY_DATA) / name


def is_stdin(path: PathLike) -> bool:
    return os.fspath(path) == STDIN


def label_of(path: PathLike) -> str:
    return "standard input" if is_stdin(path) else os.fspath(path)


def read_bytes(path: PathLike, what: str) -> bytes:
    """The content of a file (or of standard input for "-"), gunzipped when
    it is gzip data.

    Parameters
    ----------
    path : str or path-like
        The file, or "-" for standard input.
    what : str
        What the file is ("alignment", "structure"), for messages.

    Returns
    -------
    bytes

    Raises
    ------
    InputError
        The file is missing, not a regular file, unreadable or bad gzip data.

    Examples
    --------
    >>> read_bytes("data/1ubq.pdb", "structure")[:6]  # doctest: +SKIP
    b'HEADER'
    """
    try:
        if is_stdin(path):
            raw = sys.stdin.buffer.read()
        else:
            path = pathlib.Path(path)
            if not path.exists():
                raise InputError(f"{what} file not found: {path}")
            if not path.is_file():
                raise InputError(f"{what} file {path} is not a regular file")
            raw = path.read_bytes()
        if raw[:2] == b"\x1f\x8b":
            raw = gzip.decompress(raw)
    except (OSError, EOFError, zlib.error) as err:  # gzip.BadGzipFile is an OSError
        reason = getattr(err, "strerror", None) or str(err) or type(err).__name__
        raise InputError(f"cannot read {what} file {label_of(path)}: {reason}") from None
    return raw


def read_text(path: PathLike, what: str) -> str:
    """The decoded content of a file, gunzipped when it is gzip data (UTF-8,
    undecodable bytes replaced); see `read_bytes`."""
    return read_bytes(path, what).decode("utf-8", errors="replace")


def check_writable(path: PathLike, what: str) -> None:
    """Fails now, before any work, when `path` cannot be written.

    The file is opened for appending (created when missing, and then removed
    again), so a missing or read-only folder, a path that names a folder and
    a full or read-only file system are all found as they would be at the
    end.

    Parameters
    ----------
    path : str or path-like
        The output file.
    what : str
        The option that names it ("-o", "--pairs"), for the message.

    Raises
    ------
    InputError
        "cannot write WHAT PATH: reason".

    Examples
    --------
    >>> check_writable("/no/such/folder/x.npy", "-o")
    Traceback (most recent call last):
    ...
    tolvanex.io._files.InputError: cannot write -o /no/such/folder/x.npy: No such file or directory
    """
    path = pathlib.Path(path)
    existed = path.exists()
    if path.is_dir():
        raise InputError(f"cannot write {what} {path}: it is a directory")
    try:
        with open(path, "ab"):
            pass
    except OSError as err:
        raise InputError(f"cannot write {what} {path}: {err.strerror or err}") from None
    if not existed:
        try:
            path.unlink()
        except OSError:
            pass


def suffix_of(path: PathLike) -> str:
    """The file's extension, lower-cased, with a .gz after it ignored."""
    suffixes = [s.lower() for s in pathlib.PurePath(os.fspath(path)).suffixes]
    if suffixes and suffixes[-1] == ".gz":
        suffixes.pop()
    return suffixes[-1] if suffixes else ""


def first_line(err: BaseException) -> str:
    text = str(err).strip()
    return text.splitlines()[0] if text else type(err).__name__


def first_content_line(text: str) -> str:
    """The first line that is neither blank nor a '#' comment."""
    for line in text.splitlines():
        stripped = line.strip()
        if stripped and not stripped.startswith("#"):
            return stripped
    return ""


class StagedOutputs:
    """Output files written under temporary names beside their targets and
    moved into place together (see `staged_outputs`).

    Attributes
    ----------
    staged : list of (pathlib.Path, pathlib.Path, str)
        (temporary, target, option) of each output staged so far.
    """

    def __init__(self, say=None):
        self.staged: list[tuple[pathlib.Path, pathlib.Path, str]] = []
        self._messages: list[str] = []
        self._say = say

    def path(self, target: PathLike, option: str = "") -> pathlib.Path:
        """The name to write `target` under until every output succeeded.

        A temporary name in the target's folder (so that the final move is
        a rename on one file system), hidden, and ending in the target's
        extension (so that writers that choose the format by it, or append
        one, see the same). A target that exists and is not a regular file
        (/dev/stdout, a pipe) is written directly: renaming onto it would
        replace the device, not write to it. A symbolic link is followed:
        the file it points to is replaced, the link kept.

        Parameters
        ----------
        target : str or path-like
            The file the user asked for.
        option : str, default ""
            The option that named it ("-o", "--pdb"), for messages.

        Returns
        -------
        pathlib.Path
        """
        target = pathlib.Path(target)
        if target.is_symlink():  # written through the link, as a plain open() would
            target = target.resolve()
        if target.exists() and not target.is_file():
            temporary = target
        else:
            suffixes = target.suffixes
            keep = 2 if suffixes and suffixes[-1].lower() == ".gz" else 1
            suffix = "".join(suffixes[-keep:])
            temporary = target.with_name(f".{target.name}.partial-{secrets.token_hex(4)}"
                                         f"{suffix}")
        self.staged.append((temporary, target, option))
        return temporary

    @contextlib.contextmanager
    def writing(self, target: PathLike, option: str = ""):
        """Stages `target` and yields its temporary name; a failure inside
        is an InputError naming the target ("cannot write OPTION TARGET:
        reason")."""
        temporary = self.path(target, option)
        try:
            yield temporary
        except (OSError, InputError) as err:
            raise InputError(self._failure(err, temporary, pathlib.Path(target),
                                           option)) from None

    def report(self, message: str) -> None:
        """A line to show once every output is in place ("wrote ...")."""
        self._messages.append(message)

    def _failure(self, err: BaseException, temporary: pathlib.Path, target: pathlib.Path,
                 option: str) -> str:
        reason = (err.strerror if isinstance(err, OSError) and err.strerror
                  else first_line(err))
        written = f"cannot write {temporary}: "
        if reason.startswith(written):  # a writer's own message: its reason
            reason = reason[len(written):]
        reason = reason.replace(str(temporary), str(target))
        return f"cannot write {option + ' ' if option else ''}{target}: {reason}"

    def rename(self, err: BaseException) -> Optional[str]:
        """An error's line with every temporary name replaced by its
        target's, or None when it names no temporary."""
        if isinstance(err, OSError) and err.filename is not None:
            for temporary, target, option in self.staged:
                if os.fspath(err.filename) == str(temporary):
                    return self._failure(err, temporary, target, option)
        text = first_line(err)
        renamed = text
        for temporary, target, _ in self.staged:
            renamed = renamed.replace(str(temporary), str(target))
        return renamed if renamed != text else None

    def commit(self) -> None:
        """Moves every staged file onto its target, then shows the reports."""
        for k, (temporary, target, option) in enumerate(self.staged):
            if temporary == target:
                continue
            if not temporary.exists():  # staged but not written (nothing to report)
                continue
            try:
                if target.is_file():
                    shutil.copymode(target, temporary)
                os.replace(temporary, target)
            except OSError as err:
                self.discard(self.staged[k:])
                raise InputError(self._failure(err, temporary, target, option)) from None
        if self._say is not None:
            for message in self._messages:
                self._say(message)

    def discard(self, staged=None) -> None:
        """Removes the temporaries (a target written directly is left)."""
        for temporary, target, _ in self.staged if staged is None else staged:
            if temporary != target:
                try:
                    temporary.unlink()
                except OSError:  # never written, or already gone
                    pass


@contextlib.contextmanager
def staged_outputs(say=None):
    """Writes a command's outputs all or none.

    Each output is written to a temporary name beside its target
    (`StagedOutputs.path`, or `StagedOutputs.writing` to have a failure
    name the target); when the block ends without an error every
    temporary is moved onto its target (os.replace) and the lines given to
    `report` are shown. An error inside removes every temporary, so no
    target is written or touched, and an OSError or InputError becomes one
    InputError naming the target rather than the temporary.

    Parameters
    ----------
    say : callable, optional
        Shows each reported line once all outputs are in place.

    Yields
    ------
    StagedOutputs

    Raises
    ------
    InputError
        A write or a final move failed ("cannot write OPTION TARGET:
        reason").

    Examples
    --------
    >>> import tempfile
    >>> folder = pathlib.Path(tempfile.mkdtemp())
    >>> with staged_outputs(print) as out:
    ...     _ = out.path(folder / "a.txt").write_text("a")
    ...     out.report("wrote a.txt")
    wrote a.txt
    >>> sorted(p.name for p in folder.iterdir())
    ['a.txt']
    """
    stage = StagedOutputs(say)
    try:
        yield stage
    except BaseException as err:
        stage.discard()
        renamed = stage.rename(err) if isinstance(err, (OSError, InputError)) else None
        if renamed is not None:
            raise InputError(renamed) from None
        raise
    stage.commit()
