// Loads the installed Java binding (its jar, its JNI library and, through
// that, the V8 runtime beside it) and makes and frees one native record.
import org.tavrix.tavrixNativeJavaJNI;

public class InstalledBinding {
  public static void main(String[] args) {
    long event = tavrixNativeJavaJNI.new_Event();
    tavrixNativeJavaJNI.delete_Event(event);
    System.out.println("binding: loaded, made and freed an event");
  }
}
