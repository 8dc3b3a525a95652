// Thrown when an SCXML document cannot be loaded.
package org.tavrix;

/**
 * The document could not be read or parsed (the log, on standard error, says
 * why), or it holds no state chart to run.
 */
public class DocumentException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  public DocumentException(String message) {
    super(message);
  }
}
