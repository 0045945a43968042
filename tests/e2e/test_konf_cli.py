"""skribolantium-konf on the command line, without a display, against the real
service with the built-in manager: it stops the service, changes the settings by
the window's rules, carries tenant folders over to a new root and starts the
service again."""

import os
import subprocess

import pytest

from conftest import (CONFIG_FILE, STARTED_LINE, STOPPED_LINE, configure, log_messages, query,
                      read_ini)

KONF_PROGRAM = "skribolantium-konf"
RUNNING, STOPPED = 4, 1
CANNOT_CREATE = "Das angegebene Verzeichnis kann nicht erzeugt werden!"


def konf(folder, *args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.pop("QT_QPA_PLATFORM", None)  # no display and no platform: the window could not open
    return subprocess.run([str(folder / KONF_PROGRAM), *args], env=env, capture_output=True,
                          text=True, timeout=120)


def test_root_change_with_relocation_moves_tenant_folders_and_restarts(installed_service,
                                                                        data_roots, tmp_path):
    folder = installed_service
    configure(folder, data_roots, extra={"Anzahl": {"Datensätze": 2}})
    assert konf(folder, "--set-keep=3").returncode == 0  # first run starts the service
    assert query(folder)[0] == RUNNING
    for tenant in ("Sk00001", "Sk00002"):
        (data_roots["mandantendatenlokal"] / tenant).mkdir(exist_ok=True)
        (data_roots["mandantendatenlokal"] / tenant / "Skribolantium.ABS").write_text(tenant)
    new_root = tmp_path / "neu" / "daten"

    done = konf(folder, f"--set-data={new_root}", "--set-relocate=yes", "--set-delete-old=yes",
                "--set-keep=6")
    assert done.returncode == 0, done.stderr
    assert query(folder)[0] == RUNNING
    messages = log_messages(folder)
    assert messages.count(STARTED_LINE) == 2 and STOPPED_LINE in messages
    for tenant in ("Sk00001", "Sk00002"):
        assert (new_root / tenant / "Skribolantium.ABS").read_text() == tenant
        assert not (data_roots["mandantendatenlokal"] / tenant / "Skribolantium.ABS").exists()
    saved = read_ini(folder / CONFIG_FILE)
    assert saved["Ordner"]["mandantendatenlokal"] == str(new_root)
    assert saved["Sicherungen"] == {"Modus": "5"}  # 6 replaced 3, the CD image stays


def test_occupied_tenant_folder_follows_the_overwrite_answer(installed_service, data_roots,
                                                             tmp_path):
    """Without an answer the tenant is skipped, said so and the status is 1: the
    administrator did not ask for the skip."""
    folder = installed_service
    configure(folder, data_roots)
    (data_roots["mandantendatenlokal"] / "Sk00001").mkdir()
    (data_roots["mandantendatenlokal"] / "Sk00001" / "Skribolantium.ABS").write_text("alt")
    for answer, status, expected in ((None, 1, "schon da"), ("no", 0, "schon da"),
                                     ("yes", 0, "alt")):
        target = tmp_path / f"ziel-{answer}"
        (target / "Sk00001").mkdir(parents=True)
        (target / "Sk00001" / "Skribolantium.ABS").write_text("schon da")
        overwrite = [f"--overwrite={answer}"] if answer else []
        done = konf(folder, *overwrite, f"--set-data={target}", "--set-relocate=yes",
                    "--no-start")
        assert done.returncode == status, done.stderr
        assert (target / "Sk00001" / "Skribolantium.ABS").read_text() == expected
        skipped = f"Übergangen: Mandant 1 ({target}/Sk00001)"
        assert (skipped in done.stderr) == (expected == "schon da"), done.stderr
        configure(folder, data_roots)  # back to the old root for the next answer


def test_relocation_goes_past_a_file_in_place_of_a_tenant_folder(installed_service, data_roots,
                                                                 tmp_path):
    folder = installed_service
    configure(folder, data_roots, extra={"Anzahl": {"Datensätze": 3}})
    old = data_roots["mandantendatenlokal"]
    for tenant in ("Sk00001", "Sk00003"):
        (old / tenant).mkdir()
        (old / tenant / "Skribolantium.ABS").write_text(tenant)
    (old / "Sk00002").write_text("keine Mappe")
    (data_roots["backuplokal"] / "sicherung.zip").write_text("zip")
    new_data, new_backups = tmp_path / "neu" / "daten", tmp_path / "neu" / "sicherungen"

    done = konf(folder, f"--set-data={new_data}", f"--set-backups={new_backups}",
                "--set-relocate=yes")
    assert done.returncode == 1
    assert f"{old}/Sk00002: Verzeichnis nicht lesbar" in done.stderr
    assert "Das System kann den angegebenen Pfad nicht finden." in done.stderr
    assert "Not a directory" not in done.stderr
    for tenant in ("Sk00001", "Sk00003"):
        assert (new_data / tenant / "Skribolantium.ABS").read_text() == tenant
    assert (new_data / "Sk00002").is_dir()
    assert (new_backups / "sicherung.zip").read_text() == "zip"
    assert query(folder)[0] == RUNNING


def test_options_work_in_any_order(installed_service, data_roots):
    folder = installed_service
    configure(folder, data_roots)
    for args, key, value in ((["--no-start", "--set-ftp1=8136"], "Ftp1", "8136"),
                             (["--overwrite=no", "--no-start", "--set-http=8200"], "Http", "8200"),
                             (["--set-ftp4=8139", "--set-keep=all", "--no-start"], "Ftp4", "8139")):
        done = konf(folder, *args)
        assert done.returncode == 0, (args, done.stderr)
        assert read_ini(folder / CONFIG_FILE)["Ports"][key] == value
    helped = konf(folder, "-h")
    assert helped.returncode == 0 and "--set-relocate=" in helped.stdout


def test_command_line_loads_by_the_window_s_rules(installed_service, data_roots):
    """A stored Modus 7 means keep 6 with the CD image, a port above 32767 is shown
    and saved as 32767, as the window does."""
    folder = installed_service
    configure(folder, data_roots, ports={"Http": 70000, "Ftp1": 0},
              extra={"Sicherungen": {"Modus": 7}})
    shown = konf(folder, "--show").stdout.splitlines()
    assert "--set-cd-image=yes" in shown and "--set-keep=6" in shown
    assert "--set-http=32767" in shown and "--set-ftp1=1" in shown
    done = konf(folder, "--set-ftp2=8137", "--no-start")
    assert done.returncode == 0, done.stderr
    saved = read_ini(folder / CONFIG_FILE)
    assert saved["Sicherungen"] == {"Modus": "5"}
    assert saved["Ports"]["Http"] == "32767" and saved["Ports"]["Ftp1"] == "1"


def test_window_without_a_display_ends_with_a_message(installed_service, data_roots):
    folder = installed_service
    configure(folder, data_roots)
    before = (folder / CONFIG_FILE).read_bytes()
    done = konf(folder, "beenden")  # a plain word still asks for the window
    assert done.returncode == 2
    assert done.stderr.splitlines() == [
        "Das Konfigurationsfenster kann nicht geöffnet werden: keine Anzeige.",
        "Ohne Anzeige arbeitet das Programm mit Optionen, siehe skribolantium-konf --help."]
    assert (folder / CONFIG_FILE).read_bytes() == before


def test_root_that_cannot_be_created_keeps_the_old_one(installed_service, data_roots, tmp_path):
    folder = installed_service
    configure(folder, data_roots)
    blocker = tmp_path / "datei"
    blocker.write_text("")
    done = konf(folder, f"--set-backups={blocker}/unter", "--set-http=9999", "--no-start")
    assert done.returncode == 1
    assert done.stderr.strip() == f"--set-backups={blocker}/unter: {CANNOT_CREATE}"
    saved = read_ini(folder / CONFIG_FILE)
    assert saved["Ordner"]["backuplokal"] == str(data_roots["backuplokal"])
    assert saved["Ports"]["Http"] == "9999"
    assert query(folder)[0] == STOPPED


def test_show_and_help_change_nothing(installed_service, data_roots):
    folder = installed_service
    configure(folder, data_roots, ports={"Http": 8100, "Ftp1": 8101, "Ftp2": 8102,
                                         "Ftp3": 8103, "Ftp4": 8104},
              extra={"Sicherungen": {"Modus": 3}})
    before = (folder / CONFIG_FILE).read_bytes()
    shown = konf(folder, "--show")
    assert shown.returncode == 0
    assert shown.stdout.splitlines() == [
        f"--set-data={data_roots['mandantendatenlokal']}",
        f"--set-backups={data_roots['backuplokal']}",
        f"--set-users={data_roots['benutzerdatenlokal']}",
        f"--set-iso={data_roots['isovz']}",
        "--set-cd-image=yes", "--set-keep=3",
        "--set-http=8100", "--set-ftp1=8101", "--set-ftp2=8102", "--set-ftp3=8103",
        "--set-ftp4=8104"]
    helped = konf(folder, "--help")
    assert helped.returncode == 0
    for option in ("--show", "--set-data=", "--set-relocate=", "--overwrite=", "--set-keep=",
                   "--set-ftp4=", "--no-start"):
        assert option in helped.stdout
    assert (folder / CONFIG_FILE).read_bytes() == before


@pytest.mark.parametrize("args, named", [
    (["--set-keep=5"], 'Ungültiger Wert für --set-keep: "5"'),
    (["--set-relocate=ja"], 'Ungültiger Wert für --set-relocate: "ja" (erlaubt: yes, no)'),
    (["--set-http=abc"], 'Ungültiger Wert für --set-http: "abc"'),
    (["--set-ftp3=70000"], 'Ungültiger Wert für --set-ftp3: "70000"'),
    (["--show", "--unbekannt"], "Unbekannte Option: --unbekannt"),
    (["--set-data"], "Der Option --set-data fehlt der Wert"),
    (["--show=1"], "Die Option --show nimmt keinen Wert: --show=1"),
    (["--show", "--set-data=/tmp/x"], "nicht mit --set-data=/tmp/x verbinden"),
    (["--no-start", "--show"], "nicht mit --no-start verbinden"),
])
def test_wrong_options_do_nothing(installed_service, data_roots, args, named):
    folder = installed_service
    configure(folder, data_roots)
    before = (folder / CONFIG_FILE).read_bytes()
    done = konf(folder, *args)
    assert done.returncode == 2
    assert named in done.stderr
    assert "Aufruf: skribolantium-konf" in done.stderr
    assert done.stdout == ""
    assert (folder / CONFIG_FILE).read_bytes() == before
    assert query(folder)[0] == STOPPED
