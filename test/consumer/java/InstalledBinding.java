// Runs the state chart named on the command line through the installed Java
// binding (its jar, both native libraries and the V8 runtime beside them):
// start, send "go", wait, check that "done" is active, close.
import org.tavrix.Interpreter;

public class InstalledBinding {
  public static void main(String[] args) throws InterruptedException {
    boolean done;
    try (Interpreter interpreter = new Interpreter(args[0])) {
      interpreter.start();
      interpreter.waitForStabilization();
      boolean waiting = interpreter.isActive("waiting");
      interpreter.receive("go");
      interpreter.waitForStabilization();
      done = waiting && interpreter.isActive("done") && !interpreter.isActive("waiting");
    }
    System.out.println(done ? "binding: reached 'done'" : "binding: failed");
    System.exit(done ? 0 : 1);
  }
}
