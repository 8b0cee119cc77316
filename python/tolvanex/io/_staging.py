"""A command's outputs written all or none.

Every output is written first under a temporary name, and only when all of
them were written are they moved into place, so that a run that fails (a
full disk, a device that refuses the bytes, an interrupted job) leaves
neither a half-written file nor a subset of its outputs, and no file that
was there before is clobbered.

Two kinds of target are told apart:

- a file (or a link to a file, or a name not taken yet) is written beside
  the file it names and renamed onto it: the rename is atomic and never
  fails for want of space;
- a stream (a device such as /dev/stdout, /dev/null or /dev/full, a pipe,
  a name under /proc such as /dev/fd/3) cannot be renamed onto: its bytes
  are staged in a private folder and copied into it at the end, every
  write and the close checked. Renaming onto /dev/stdout would replace the
  link instead of writing to standard output, and writing to the stream
  while the others are still computed would leave bytes in it that a later
  failure cannot take back.
"""

from __future__ import annotations

import contextlib
import dataclasses
import errno
import os
import pathlib
import secrets
import shutil
import stat
import sys
import tempfile
from typing import Optional

from ._files import InputError, PathLike, first_line

_CHUNK = 1 << 20


def _through_proc(path: pathlib.Path) -> bool:
    """Whether a name reaches its file through /proc (/dev/stdout,
    /dev/fd/N): such a name stands for an open file, to be written through,
    not replaced."""
    current = os.path.abspath(path)
    for _ in range(40):  # the kernel's limit on a chain of links
        parent = os.path.realpath(os.path.dirname(current))
        if parent == "/proc" or parent.startswith("/proc/"):
            return True
        if not os.path.islink(current):
            return False
        current = os.path.normpath(os.path.join(parent, os.readlink(current)))
    return False


def is_stream(path: PathLike) -> bool:
    """Whether an output target is written through rather than replaced:
    an existing target that is not a regular file once links are followed
    (a device, a pipe, a socket), or a name that reaches its file through
    /proc.

    Examples
    --------
    >>> is_stream("/dev/null"), is_stream("/tmp/table.csv")
    (True, False)
    """
    path = pathlib.Path(path)
    try:
        mode = os.stat(path).st_mode
    except OSError:  # missing (or a dangling link): a file to be created
        return False
    if stat.S_ISDIR(mode):  # neither: writing it fails as a folder
        return False
    return not stat.S_ISREG(mode) or _through_proc(path)


def _reason(err: BaseException) -> str:
    return err.strerror if isinstance(err, OSError) and err.strerror else first_line(err)


def check_writable(path: PathLike, what: str) -> None:
    """Fails now, before any work, when `path` cannot be written.

    What the final write needs is tried without touching the target: for a
    file, that a file can be created in the folder the file would be
    renamed into (a missing or read-only folder, a read-only file system)
    and, when the target exists, that it may be opened for writing; for a
    stream, that it may be written (it is not opened: opening a named pipe
    would wait for a reader, and a reader would then see the end).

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
    if path.is_dir():
        raise InputError(f"cannot write {what} {path}: it is a directory")
    try:
        if is_stream(path):
            if not os.access(path, os.W_OK):
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
            return
        final = pathlib.Path(os.path.realpath(path))
        if final.exists():
            with open(final, "ab"):  # a read-only file is refused, as open() would
                pass
        probe = final.with_name(f".{final.name}.partial-{secrets.token_hex(4)}")
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        os.unlink(probe)
    except OSError as err:
        raise InputError(f"cannot write {what} {path}: {_reason(err)}") from None


def check_distinct(outputs) -> None:
    """Fails now, before any work, when two outputs name one file (links
    followed): the second would replace the first without a word.

    Parameters
    ----------
    outputs : iterable of (str, path or None)
        Each output's option and target; None (not asked for) is skipped.
        Streams (/dev/stdout, /dev/null) may be named more than once.

    Raises
    ------
    InputError
        "OPTION TARGET: the same file as OPTION TARGET; ...".

    Examples
    --------
    >>> check_distinct([("-o", "a.csv"), ("--pairs", "./a.csv")])  # doctest: +ELLIPSIS
    Traceback (most recent call last):
    ...
    tolvanex.io._files.InputError: --pairs a.csv: the same file as -o a.csv; give each ...
    """
    seen: dict[str, str] = {}
    for option, path in outputs:
        if path is None or is_stream(path):
            continue
        path = pathlib.Path(path)
        final = os.path.realpath(path)
        if final in seen:
            raise InputError(f"{option} {path}: the same file as {seen[final]}; give each "
                             "output its own file")
        seen[final] = f"{option} {path}"


@dataclasses.dataclass
class Staged:
    """One output: where it is written, where it goes, who named it."""

    temporary: pathlib.Path  # what the writer writes
    target: pathlib.Path  # the name the user gave (messages, the stream to open)
    final: pathlib.Path  # the file the rename replaces (links followed)
    option: str
    stream: bool

    def name(self) -> str:
        return f"{self.option + ' ' if self.option else ''}{self.target}"


class StagedOutputs:
    """Output files written under temporary names and moved into place
    together (see `staged_outputs`).

    Attributes
    ----------
    staged : list of Staged
        Each output staged so far, in order.
    """

    def __init__(self, say=None):
        self.staged: list[Staged] = []
        self._messages: list[str] = []
        self._say = say
        self._private: Optional[pathlib.Path] = None  # the streams' staging folder
        self._folders: list[pathlib.Path] = []  # created for this run, removed on failure

    def path(self, target: PathLike, option: str = "") -> pathlib.Path:
        """The name to write `target` under until every output succeeded.

        A file's temporary name lies in the folder of the file the target
        names (a link is followed: the file it points to is replaced, the
        link kept), so that the final move is a rename on one file system;
        a stream's lies in a private folder. Either ends in the extension
        of the name the user gave, so that writers that choose the format
        by it, or append one when it is missing, see the same.

        Parameters
        ----------
        target : str or path-like
            The file the user asked for.
        option : str, default ""
            The option that named it ("-o", "--pdb"), for messages.

        Returns
        -------
        pathlib.Path

        Raises
        ------
        InputError
            Another output of this run already goes to the same file.
        """
        target = pathlib.Path(target)
        stream = is_stream(target)
        final = target if stream else pathlib.Path(os.path.realpath(target))
        for other in self.staged:
            if not stream and other.final == final:
                raise InputError(f"{option or 'an output'} {target}: the same file as "
                                 f"{other.name()}; give each output its own file")
        suffixes = target.suffixes
        keep = 2 if suffixes and suffixes[-1].lower() == ".gz" else 1
        suffix = "".join(suffixes[-keep:])
        if stream:
            folder = self._private_folder()
            temporary = folder / f"{len(self.staged)}{suffix}"
        else:
            temporary = final.with_name(f".{final.name}.partial-{secrets.token_hex(4)}"
                                        f"{suffix}")
        self.staged.append(Staged(temporary, target, final, option, stream))
        return temporary

    def _private_folder(self) -> pathlib.Path:
        if self._private is None:
            self._private = pathlib.Path(tempfile.mkdtemp(prefix="tolvanex-"))
        return self._private

    def folder(self, path: PathLike, what: str) -> pathlib.Path:
        """Creates a folder for outputs (and its missing parents), to be
        removed again if the run fails and leaves it empty.

        Raises
        ------
        InputError
            "cannot create WHAT PATH: reason".
        """
        path = pathlib.Path(path)
        missing = []
        probe = path
        while not probe.exists() and probe != probe.parent:
            missing.append(probe)
            probe = probe.parent
        self._folders.extend(missing)  # deepest first: removed in this order
        try:
            path.mkdir(parents=True, exist_ok=True)
        except OSError as err:
            raise InputError(f"cannot create {what} {path}: {_reason(err)}") from None
        return path

    @contextlib.contextmanager
    def writing(self, target: PathLike, option: str = ""):
        """Stages `target` and yields its temporary name; a failure inside
        is an InputError naming the target ("cannot write OPTION TARGET:
        reason")."""
        temporary = self.path(target, option)
        staged = self.staged[-1]
        try:
            yield temporary
        except (OSError, InputError) as err:
            raise InputError(self._failure(err, staged)) from None

    def report(self, message: str) -> None:
        """A line to show once every output is in place ("wrote ...")."""
        self._messages.append(message)

    def _failure(self, err: BaseException, staged: Staged) -> str:
        reason = _reason(err)
        written = f"cannot write {staged.temporary}: "
        if reason.startswith(written):  # a writer's own message: its reason
            reason = reason[len(written):]
        reason = reason.replace(str(staged.temporary), str(staged.target))
        return f"cannot write {staged.name()}: {reason}"

    def rename(self, err: BaseException) -> Optional[str]:
        """An error's line with every temporary name replaced by its
        target's, or None when it names no temporary."""
        if isinstance(err, OSError) and err.filename is not None:
            for staged in self.staged:
                if os.fspath(err.filename) == str(staged.temporary):
                    return self._failure(err, staged)
        text = first_line(err)
        renamed = text
        for staged in self.staged:
            renamed = renamed.replace(str(staged.temporary), str(staged.target))
        return renamed if renamed != text else None

    def commit(self) -> None:
        """Puts every staged output in place, then shows the reports.

        What the command printed is flushed first, then the streams are
        written (what fails there fails before any file is touched), then
        the files are made durable and renamed onto their targets. A
        failure anywhere removes what this run put in place, restores what
        it replaced, and raises.

        Raises
        ------
        InputError
            "cannot write OPTION TARGET: reason" (or "cannot write standard
            output: reason").
        """
        written = [s for s in self.staged if os.path.lexists(s.temporary)]
        try:
            flush_standard_output()
            for staged in written:
                if not staged.stream:
                    self._settle(staged)
            for staged in written:
                if staged.stream:
                    self._copy(staged)
            self._replace([s for s in written if not s.stream])
        except BaseException:
            self.discard()
            raise
        self.discard()  # the streams' private copies
        if self._say is not None:
            for message in self._messages:
                self._say(message)

    def _settle(self, staged: Staged) -> None:
        """The file's bytes on the disk: a file system that fills, or a
        quota reached, reports it here at the latest, before any rename."""
        try:
            descriptor = os.open(staged.temporary, os.O_RDONLY)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
        except OSError as err:
            raise InputError(self._failure(err, staged)) from None

    def _copy(self, staged: Staged) -> None:
        """A stream's bytes written into it, every write and the close
        checked (a device that is full, a pipe whose reader left)."""
        try:
            with open(staged.temporary, "rb") as source, \
                    open(staged.target, "ab", buffering=0) as sink:
                while chunk := source.read(_CHUNK):
                    view = memoryview(chunk)
                    while view:
                        done = sink.write(view)
                        view = view[done:]
        except OSError as err:
            raise InputError(self._failure(err, staged)) from None

    def _replace(self, files: list[Staged]) -> None:
        """Renames every file onto its target; on a failure, undoes the
        renames done (a replaced file is kept under a hard link until all
        succeeded, where the file system has them)."""
        done: list[tuple[Staged, Optional[pathlib.Path], bool]] = []
        try:
            for staged in files:
                existed = staged.final.exists()
                backup = None
                try:
                    if existed:
                        shutil.copymode(staged.final, staged.temporary)
                        backup = self._keep(staged.final)
                    os.replace(staged.temporary, staged.final)
                except OSError as err:
                    if backup is not None:
                        with contextlib.suppress(OSError):
                            backup.unlink()
                    raise InputError(self._failure(err, staged)) from None
                done.append((staged, backup, existed))
        except BaseException:
            for staged, backup, existed in reversed(done):
                with contextlib.suppress(OSError):
                    if backup is not None:
                        os.replace(backup, staged.final)
                    elif not existed:
                        staged.final.unlink()
            raise
        finally:
            for _, backup, _ in done:
                if backup is not None:
                    with contextlib.suppress(OSError):
                        backup.unlink()

    @staticmethod
    def _keep(final: pathlib.Path) -> Optional[pathlib.Path]:
        """A second name (a hard link) for a file about to be replaced, or
        None where the file system has no hard links."""
        backup = final.with_name(f".{final.name}.previous-{secrets.token_hex(4)}")
        try:
            os.link(final, backup)
        except OSError:
            return None
        return backup

    def discard(self, staged=None) -> None:
        """Removes the temporaries not moved into place and the streams'
        private folder."""
        for item in self.staged if staged is None else staged:
            with contextlib.suppress(OSError):  # never written, or already moved
                item.temporary.unlink()
        if self._private is not None:
            shutil.rmtree(self._private, ignore_errors=True)
            self._private = None

    def _remove_folders(self) -> None:
        """Removes the folders `folder` made, those the failed run left empty."""
        for folder in self._folders:
            with contextlib.suppress(OSError):  # not empty: something else is in it
                folder.rmdir()
        self._folders = []


class StandardOutputError(InputError):
    """Standard output refused what was printed (a full disk or device, a
    reader that closed the pipe)."""


CLOSED_PIPE = "the reader closed the pipe"


def standard_output_reason(err: OSError) -> str:
    """Why standard output refused a write, in the words of its error line:
    a reader that left (| head) is said so, not as "Broken pipe"."""
    return CLOSED_PIPE if isinstance(err, BrokenPipeError) else _reason(err)


def _standard_output_failed(err: OSError) -> StandardOutputError:
    return StandardOutputError(f"cannot write standard output: {standard_output_reason(err)}")


def flush_standard_output() -> None:
    """Flushes standard output; a failure, a reader that left included, is a
    StandardOutputError ("cannot write standard output: reason")."""
    try:
        sys.stdout.flush()
    except OSError as err:
        raise _standard_output_failed(err) from None


class _CheckedStream:
    """A text stream whose failed writes say that it was standard output
    (an OSError of a print names no file)."""

    def __init__(self, stream):
        self._stream = stream

    def write(self, text):
        try:
            return self._stream.write(text)
        except OSError as err:
            raise _standard_output_failed(err) from None

    def writelines(self, lines):
        for line in lines:
            self.write(line)

    def flush(self):
        try:
            self._stream.flush()
        except OSError as err:
            raise _standard_output_failed(err) from None

    def __getattr__(self, name):
        return getattr(self._stream, name)


@contextlib.contextmanager
def checked_standard_output():
    """Within the block, a print that fails raises StandardOutputError
    rather than an OSError that names nothing; the block's end flushes, so
    that what was printed is known to be written before the command says
    it succeeded."""
    stream = sys.stdout
    sys.stdout = _CheckedStream(stream)
    try:
        yield
        flush_standard_output()
    finally:
        if sys.stdout.__class__ is _CheckedStream:
            sys.stdout = stream


@contextlib.contextmanager
def staged_outputs(say=None):
    """Writes a command's outputs all or none.

    Each output is written to a temporary name (`StagedOutputs.path`, or
    `StagedOutputs.writing` to have a failure name the target); when the
    block ends without an error, standard output is flushed and every
    output is put in place (see `StagedOutputs.commit`), then the lines
    given to `report` are shown. An error inside, or in putting them in
    place, removes every temporary and every output this run placed, so
    no target is written or touched, and an OSError or InputError becomes
    one InputError naming the target rather than the temporary.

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
        try:
            yield stage
        except BaseException as err:
            stage.discard()
            renamed = stage.rename(err) if isinstance(err, (OSError, InputError)) else None
            if renamed is not None:
                raise InputError(renamed) from None
            raise
        stage.commit()
    except BaseException:
        stage._remove_folders()
        raise
