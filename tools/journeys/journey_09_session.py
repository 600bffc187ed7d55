"""A restart after sign-in is signed in again without a code (the Secret
Service keeps the token); signing out goes back to the sign-in screen and
removes the replica file."""

import glob
import os

import driver


def replicas(session):
    """The live replica files of the profile (not the dated copies that
    signing out keeps in backups/)."""
    data = session.profile()["XDG_DATA_HOME"]
    return [path for path in glob.glob(os.path.join(data, "**", "replica*.sqlite3"), recursive=True)
            if os.sep + "backups" + os.sep not in path]


def journey(session, j):
    program = driver.first_start(session, j)
    j.step("the replica file is written")
    driver.wait_for(lambda: replicas(session), "a replica file in the profile")
    j.step("quit and start again")
    program.stop()
    program = session.start()
    program.window()

    def projects_or_sign_in():
        if program.seen("push button", "Sign In") or program.seen("push button", "Next"):
            raise driver.JourneyFailure("the restarted program asks to sign in again")
        return program.seen("push button", "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT))
    j.step("signed in again without a code")
    driver.wait_for(projects_or_sign_in, "the projects page after the restart")

    j.step("sign out from Settings")
    driver.press(program.wait("the rail's \"Settings\"", "push button", "Settings"))
    driver.click(program.wait("the \"Log out\" row", None, "Log out"))
    j.step("confirm the question, where one is asked; back on the sign-in screen")

    def signed_out():
        if program.seen("push button", "Sign In"):
            return True
        confirm = driver.find_all(program.window(), "push button", "Log out")
        if confirm:
            driver.press(confirm[-1])
        return False
    program.until(signed_out, "the sign-in screen after signing out")
    j.step("the replica file is gone")
    driver.wait_for(lambda: not replicas(session), "no replica file left (found %s)" % replicas(session))


driver.run("09_session", journey)
